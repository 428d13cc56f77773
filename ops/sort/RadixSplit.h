// Splitting an array into buckets in place and in parallel (the PARADIS
// scheme: each thread permutes within its own share of every bucket, then
// each bucket gathers the elements that did not fit to its end, and the
// rounds repeat on what is left). Used by the sort and the shuffle, so that
// neither needs a second array of records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>

#include "sys/Parallel.h"

namespace tarvik {

// Scratch for a split of up to `buckets` buckets on up to `threads` threads;
// it comes from the system (PageArray), not from the heap.
struct SplitScratch {
  size_t buckets = 0, threads = 0;
  size_t* head = nullptr;        // [buckets]: start of what is left of each bucket
  size_t* tail = nullptr;        // [buckets]: its end
  size_t* share_head = nullptr;  // [threads][buckets]
  size_t* share_tail = nullptr;  // [threads][buckets]

  // The number of size_t a scratch for `buckets` and `threads` takes.
  static size_t Words(size_t buckets, size_t threads) { return 2 * buckets + 2 * threads * buckets; }
  // A scratch laid out in `memory`, which holds Words(buckets, threads).
  static SplitScratch In(size_t* memory, size_t buckets, size_t threads) {
    SplitScratch s;
    s.buckets = buckets;
    s.threads = threads;
    s.head = memory;
    s.tail = s.head + buckets;
    s.share_head = s.tail + buckets;
    s.share_tail = s.share_head + threads * buckets;
    return s;
  }
};

// Moves every element of v[0, n) into its bucket: bucket b, bucket_of(x) ==
// b, ends up at [start[b], start[b + 1]), where start[0] = 0 and start[b +
// 1] - start[b] is the number of its elements (start has buckets + 1
// entries). The order inside a bucket is unspecified.
template <typename T, typename BucketOf>
void SplitInPlace(T* v, const size_t* start, size_t buckets, BucketOf bucket_of, const SplitScratch& s) {
  for (size_t b = 0; b < buckets; ++b) {
    s.head[b] = start[b];
    s.tail[b] = start[b + 1];
  }
  size_t left = start[buckets];
  const size_t n = left;
  for (int round = 0; left > 0; ++round) {
    // Rounds on every thread while they pay; the last round on one thread
    // places everything that is left.
    size_t threads = s.threads;
    if (round >= 3 || left < (size_t{1} << 14) || left * 64 < n) threads = 1;
    for (size_t b = 0; b < buckets; ++b) {
      const size_t h = s.head[b], length = s.tail[b] - h;
      for (size_t t = 0; t < threads; ++t) {
        s.share_head[t * buckets + b] = h + length * t / threads;
        s.share_tail[t * buckets + b] = h + length * (t + 1) / threads;
      }
    }
    // Each thread permutes inside its own shares. Invariant for thread t and
    // bucket b: [first of its share, head) holds elements of b; once b has
    // been scanned, [head, tail) holds the elements that found no room.
    ParallelFor(threads, [&](size_t t) {
      size_t* head = s.share_head + t * buckets;
      const size_t* tail = s.share_tail + t * buckets;
      for (size_t b = 0; b < buckets; ++b) {
        size_t at = head[b];
        while (at < tail[b]) {
          T x = v[at];
          size_t k = bucket_of(x);
          while (k != b && head[k] < tail[k]) {
            std::swap(x, v[head[k]++]);
            k = bucket_of(x);
          }
          if (k == b) {
            v[at++] = v[head[b]];
            v[head[b]++] = x;
          } else {
            v[at++] = x;
          }
        }
      }
    });
    if (threads == 1) break;  // one thread finds room for every element
    // Each bucket trades its misplaced elements, taken from the front of
    // each thread's leftover, for placed ones taken from its end; what is
    // left of it is then [head, tail), all misplaced.
    ParallelFor(buckets, [&](size_t b) {
      size_t tail = s.tail[b];
      for (size_t t = 0; t < threads; ++t) {
        for (size_t at = s.share_head[t * buckets + b], end = s.share_tail[t * buckets + b]; at < end && at < tail;
             ++at) {
          if (bucket_of(v[at]) == b) continue;
          do --tail;
          while (tail > at && bucket_of(v[tail]) != b);
          if (tail == at) {
            s.head[b] = at;  // everything from here on is misplaced
            return;
          }
          std::swap(v[at], v[tail]);
        }
      }
      s.head[b] = tail;
    });
    left = 0;
    for (size_t b = 0; b < buckets; ++b) left += s.tail[b] - s.head[b];
  }
}

}  // namespace tarvik
