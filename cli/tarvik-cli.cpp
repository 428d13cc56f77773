// tarvik-cli: one of the window's nine methods on word lists, from a shell,
// through the same engine, and the ways of a Unix tool: LF lists, gzip and
// zstd lists, `-` for standard input and output, -o for a result of its
// own. Stage texts, progress and failures go to standard error; standard
// output gets Count Words' count and the results sent there.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "StageReport.h"
#include "tarvik/BucketFolder.h"
#include "tarvik/FileChecks.h"
#include "tarvik/MemoryBudget.h"
#include "tarvik/RandomGenerator.h"
#include "tarvik/Runner.h"
#include "tarvik/StandardDescriptors.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageLine[] = "usage: tarvik-cli [OPTIONS] METHOD FILE [SECOND]\n";

// Standard input and output, as the engine opens them.
const char kStandardInput[] = "/dev/stdin";
const char kStandardOutput[] = "/dev/stdout";

// Method names on the command line: the list's text in lowercase with
// dashes for spaces ("Count Words" is count-words). Any case and spaces for
// dashes are taken too, so the window's names work as they are.
std::string CommandName(const std::string& text) {
  std::string name = text;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == ' ') c = '-';
  }
  return name;
}

int MethodCode(const std::string& argument) {
  const std::string name = CommandName(argument);
  for (const tarvik::MethodEntry& method : tarvik::kMethodList)
    if (CommandName(method.text) == name) return method.code;
  if (name == "dos-to-unix") return tarvik::kDosToUnix;  // the command line's own
  return -1;
}

int UsageError(const std::string& text) {
  fprintf(stderr, "tarvik-cli: %s\n%sTry 'tarvik-cli --help' for more.\n", text.c_str(), kUsageLine);
  return kUsage;
}

int Help() {
  printf("%s", kUsageLine);
  printf(
      "Runs one of Tarvik's methods on a word list (one word a line), as the window does.\n"
      "\n"
      "Methods (the window's names work too, in any case: \"Count Words\"):\n"
      "  sort              sorts FILE\n"
      "                      tarvik-cli -u sort words.txt\n"
      "  randomize         puts the lines of FILE in a random order\n"
      "                      tarvik-cli randomize words.txt\n"
      "  count-words       prints the number of lines in FILE on standard output\n"
      "                      n=$(tarvik-cli count-words words.txt)\n"
      "  unix-to-dos       ends every line of FILE with CR LF\n"
      "                      tarvik-cli unix-to-dos words.txt\n"
      "  dos-to-unix       ends every line of FILE with LF (CR LF and lone CRs become LF)\n"
      "                      tarvik-cli dos-to-unix -o unix.txt words.txt\n"
      "  logical-not       rewrites FILE, the words to be removed, with the words of\n"
      "                    SECOND that are not in FILE (case ignored)\n"
      "                      tarvik-cli logical-not known.txt new.txt\n"
      "  kill-duplicates   writes the sorted FILE without repeated words to SECOND\n"
      "                      tarvik-cli kill-duplicates sorted.txt unique.txt\n"
      "  separate          splits FILE into 28 letter buckets, 96.txt to 123.txt\n"
      "                      tarvik-cli separate huge.txt\n"
      "  mass-sort         sorts each letter bucket (FILE is not used and may be left out)\n"
      "                      tarvik-cli -u mass-sort\n"
      "  join              writes the letter buckets one after another to FILE\n"
      "                      tarvik-cli join sorted.txt\n"
      "Sort and randomize take several files with -o, read as one list:\n"
      "                      tarvik-cli -u sort -o all.txt a.txt b.txt c.txt\n"
      "\n"
      "Files: - is standard input (or output, for the second file of kill-duplicates\n"
      "and the file of join); a method whose only file is - writes to standard output.\n"
      "Lists compressed with gzip or zstd are read as they are; a result in place keeps\n"
      "the compression, -o NAME.gz or NAME.zst writes one compressed.\n"
      "\n"
      "Options:\n"
      "  -l, --lowercase         Convert to lowercase\n"
      "  -u, --kill-duplicates   Kill duplicates\n"
      "  -b, --bucket-dir DIR    the folder of the 28 letter buckets, yours alone; by\n"
      "                          default ~/.local/share/tarvik/buckets (the program's\n"
      "                          folder only for a build run from its build tree)\n"
      "  -q, --quiet             no progress and no stage lines\n"
      "  -o, --output=FILE       write the result to FILE (- for standard output) and\n"
      "                          leave the list as it is (sort, randomize, unix-to-dos,\n"
      "                          dos-to-unix, logical-not)\n"
      "                            tarvik-cli sort -o sorted.txt words.txt\n"
      "      --eol=auto|cr|lf    how lines end: lf, LF alone; cr, the window's rule (CR\n"
      "                          or CR LF; an LF alone is text); auto (the default), lf\n"
      "                          for a list whose first MiB holds an LF and no CR. A\n"
      "                          result ends its lines as the list its lines come from.\n"
      "                            tarvik-cli --eol=lf count-words words.txt\n"
      "      --encoding=auto|utf-8|cp1252\n"
      "                          how bytes are letters: cp1252, the window's Windows-1252;\n"
      "                          utf-8, sorted in byte order (as LC_ALL=C sort) and\n"
      "                          lowered by Unicode's simple lowercase mapping; auto (the\n"
      "                          default), utf-8 for a list whose first MiB is valid\n"
      "                          UTF-8 with a byte from 0x80 on (sort and randomize)\n"
      "                            tarvik-cli -l sort --encoding=utf-8 words.txt\n"
      "      --memory SIZE       memory the run may use, in bytes or with K, M, G or T\n"
      "  -h, --help              this text\n"
      "      --version           the version\n"
      "\n"
      "Exit status: 0 when the method did its job, 1 after a failure, 2 for a usage error.\n");
  return fflush(stdout) == 0 && !ferror(stdout) ? kOk : kFailed;
}

// Count Words ends on "Done! N words in file."; N alone goes to standard output.
int PrintCount(const std::string& status) {
  const std::string head = "Done! ", tail = " words in file.";
  if (status.size() <= head.size() + tail.size() || status.compare(0, head.size(), head) != 0 ||
      status.compare(status.size() - tail.size(), tail.size(), tail) != 0)
    return kFailed;
  const std::string count = status.substr(head.size(), status.size() - head.size() - tail.size());
  if (printf("%s\n", count.c_str()) < 0 || fflush(stdout) != 0) {
    fprintf(stderr, "tarvik-cli: standard output: %s\n", strerror(errno));
    return kFailed;
  }
  return kOk;
}

// What the options ask for.
struct Options {
  bool lowercase = false, kill_duplicates = false, quiet = false;
  std::string bucket_folder;  // empty: the default folder
  uint64_t memory = 0;        // 0: the budget the machine gives
  tarvik::LineEndMode line_ends = tarvik::LineEndMode::kAuto;
  tarvik::EncodingMode encoding = tarvik::EncodingMode::kAuto;
  bool has_output = false;
  std::string output;  // -o
};

// The method and its files.
struct Job {
  int code = -1;
  std::string FileToPrepare, SecondFile;
  std::vector<std::string> more_inputs;    // Sort and Randomize, after FileToPrepare
  std::string output;                      // empty: the result in place
  bool dash_in = false, dash_out = false;  // `-` stood for standard input, output
  bool TwoFiles() const { return code == tarvik::kLogicalNot || code == tarvik::kKillDuplicates; }
  // The methods that rewrite FileToPrepare, so that -o may send the result elsewhere.
  bool Rewrites() const {
    return code == tarvik::kSort || code == tarvik::kRandomize || code == tarvik::kUnixToDos ||
           code == tarvik::kDosToUnix || code == tarvik::kLogicalNot;
  }
  bool SeveralInputs() const { return code == tarvik::kSort || code == tarvik::kRandomize; }
};

constexpr int kGoOn = -1;

// Reads the options into `options`. kGoOn when the run may go on, else the
// exit status to end with (--help, --version, a usage error).
int ReadOptions(int argc, char** argv, Options& options) {
  enum { kVersionOption = 256, kMemoryOption, kEolOption, kEncodingOption };
  static const option kOptions[] = {
      {"lowercase", no_argument, nullptr, 'l'},
      {"kill-duplicates", no_argument, nullptr, 'u'},
      {"bucket-dir", required_argument, nullptr, 'b'},
      {"quiet", no_argument, nullptr, 'q'},
      {"output", required_argument, nullptr, 'o'},
      {"eol", required_argument, nullptr, kEolOption},
      {"encoding", required_argument, nullptr, kEncodingOption},
      {"memory", required_argument, nullptr, kMemoryOption},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "lub:qo:h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'o':
        if (!*optarg) return UsageError("the output file name may not be empty");
        options.has_output = true;
        options.output = optarg;
        break;
      case kEncodingOption: {
        const std::string value = optarg;
        if (value == "auto") {
          options.encoding = tarvik::EncodingMode::kAuto;
        } else if (value == "utf-8" || value == "utf8") {
          options.encoding = tarvik::EncodingMode::kUtf8;
        } else if (value == "cp1252" || value == "windows-1252") {
          options.encoding = tarvik::EncodingMode::kCp1252;
        } else {
          return UsageError("bad encoding '" + value + "' (auto, utf-8 or cp1252)");
        }
        break;
      }
      case kEolOption: {
        const std::string value = optarg;
        if (value == "auto") {
          options.line_ends = tarvik::LineEndMode::kAuto;
        } else if (value == "cr" || value == "crlf") {
          options.line_ends = tarvik::LineEndMode::kCr;
        } else if (value == "lf") {
          options.line_ends = tarvik::LineEndMode::kLf;
        } else {
          return UsageError("bad line end '" + value + "' (auto, cr or lf)");
        }
        break;
      }
      case 'l': options.lowercase = true; break;
      case 'u': options.kill_duplicates = true; break;
      case 'b':
        if (!*optarg) return UsageError("the bucket folder may not be empty");
        options.bucket_folder = optarg;
        break;
      case 'q': options.quiet = true; break;
      case kMemoryOption:
        if (!tarvik::ParseMemorySize(optarg, options.memory))
          return UsageError(std::string("bad memory size '") + optarg + "'");
        break;
      case 'h': return Help();
      case kVersionOption: printf("tarvik-cli %s\n", TARVIK_VERSION); return fflush(stdout) == 0 ? kOk : kFailed;
      default: {
        // The option as it was written, but a short one found inside a group (-qx).
        const std::string written = argv[optind - 1];
        const bool needs_value = optopt == 'b' || optopt == 'o' || optopt == kMemoryOption || optopt == kEolOption ||
                                 optopt == kEncodingOption;
        const bool short_one = optopt > 0 && optopt < 256 && written.compare(0, 2, "--") != 0;
        const std::string option = short_one ? std::string("-") + char(optopt) : written.substr(0, written.find('='));
        return UsageError(needs_value ? "option " + option + " needs a value" : "unknown option " + option);
      }
    }
  }
  return kGoOn;
}

// Reads METHOD FILE [SECOND] from what follows the options, `-` made
// standard input or output. kGoOn, or the status of a usage error.
int ReadJob(int argc, char** argv, const Options& options, Job& job) {
  const int left = argc - optind;
  if (left < 1) return UsageError("no method given");
  const char* method = argv[optind];
  job.code = MethodCode(method);
  if (job.code < 0) return UsageError(std::string("unknown method '") + method + "'");
  const int files = left - 1;
  if (job.TwoFiles() && files != 2) return UsageError(std::string(method) + " takes two files, FILE and SECOND");
  if (job.SeveralInputs() && files > 1 && !options.has_output)
    return UsageError(std::string(method) + " takes one file, or several with -o");
  if (!job.TwoFiles() && !job.SeveralInputs() && files > 1) return UsageError(std::string(method) + " takes one file");
  if (files == 0 && job.code != tarvik::kMassSort) return UsageError(std::string(method) + " takes one file");
  if (options.has_output && !job.Rewrites()) return UsageError(std::string(method) + " takes no -o");
  std::vector<std::string> names(argv + optind + 1, argv + argc);
  for (const std::string& name : names)
    if (name.empty())
      return UsageError(names.size() > 1 && &name == &names[1] && job.TwoFiles()
                            ? "the second file name may not be empty"
                            : "the file name may not be empty");
  // Written: Join's file and Kill Duplicates' second; read: all the rest.
  const bool first_written = job.code == tarvik::kJoin;
  int from_standard_input = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool written = first_written || (i == 1 && job.code == tarvik::kKillDuplicates);
    if (names[i] != "-") continue;
    names[i] = written ? kStandardOutput : kStandardInput;
    from_standard_input += !written;
    (written ? job.dash_out : job.dash_in) = true;
  }
  if (from_standard_input > 1) return UsageError("standard input (-) named twice");
  job.FileToPrepare = names.empty() ? "" : names[0];
  if (job.TwoFiles()) job.SecondFile = names[1];
  if (job.SeveralInputs()) job.more_inputs.assign(names.begin() + (names.empty() ? 0 : 1), names.end());
  if (options.has_output) {
    job.output = options.output == "-" ? kStandardOutput : options.output;
    job.dash_out |= options.output == "-";
  } else if (job.Rewrites() && argv[optind + 1] == std::string("-")) {
    // Only `-`: /dev/stdin named as the list is a list to rewrite in place,
    // which the engine refuses.
    job.output = kStandardOutput;  // a list from a pipe has no place to be rewritten in
    job.dash_out = true;
  }
  return kGoOn;
}

// Begin's refusal of one file named twice; a missing file is left to the
// engine, which says so in its own words.
bool SameFileTwice(const Job& job) {
  return job.TwoFiles() && ((job.code == tarvik::kKillDuplicates && job.FileToPrepare == job.SecondFile) ||
                            tarvik::SameExistingFile(job.FileToPrepare, job.SecondFile));
}

// Runs the job through the engine and returns the exit status.
int Run(Options options, const Job& job) {
  // The default folder for the buckets is made when Separate needs it; one
  // given on the command line must exist.
  if (options.bucket_folder.empty()) {
    options.bucket_folder = tarvik::DefaultBucketFolder(tarvik::ProgramFolder());
    if (job.code == tarvik::kSeparate) tarvik::CreateFolders(options.bucket_folder);
  }
  const ReportStyle style = options.quiet           ? ReportStyle::kQuiet
                            : isatty(STDERR_FILENO) ? ReportStyle::kBar
                                                    : ReportStyle::kLines;
  StageReport report(style, options.lowercase, options.kill_duplicates, options.bucket_folder, options.memory);
  report.NameStandardStreams(kStandardOutput, job.dash_in ? kStandardInput : "", job.dash_out ? kStandardOutput : "");
  tarvik::WordList list;
  tarvik::SeedRandomGeneratorFromClock();
  tarvik::ListOptions lists;
  lists.line_ends = options.line_ends;
  lists.compressed_lists = true;
  lists.encoding = options.encoding;
  lists.more_inputs = job.more_inputs;
  lists.output = job.output;
  tarvik::PrepareFile(list, report, job.FileToPrepare, job.SecondFile, static_cast<int16_t>(job.code), lists);
  report.EndLine();
  if (report.ReaderWentAway()) {
    // `tarvik-cli sort - < big | head`: the reader has what it wanted. End
    // as a program that was writing into the pipe ends, with no message.
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    return kFailed;
  }
  if (report.Failed()) return kFailed;
  if (job.code == tarvik::kCountWords) return PrintCount(report.LastStatus());
  return kOk;
}

// What main does, but for the last catch.
int Main(int argc, char** argv) {
  // A write past a file-size limit, or to a reader that went away, fails as
  // an error the engine reports instead of killing the program. SIGINT and
  // SIGTERM keep their default: the engine removes its temporary files and
  // the program ends as the signal says.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  Options options;
  if (const int status = ReadOptions(argc, argv, options); status != kGoOn) return status;
  Job job;
  if (const int status = ReadJob(argc, argv, options, job); status != kGoOn) return status;
  if (SameFileTwice(job)) {
    fprintf(stderr, "tarvik-cli: The source and destination files cannot be the same!\n");
    return kFailed;
  }
  return Run(options, job);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: see StandardDescriptors.h.
  if (!tarvik::OpenStandardDescriptors()) return 1;
  // The engine reports its own failures; what is left is an allocation
  // failing outside a run (reading the options, finding the program's
  // folder), said without allocating again.
  try {
    return Main(argc, argv);
  } catch (const std::bad_alloc&) {
    static const char kReport[] = "tarvik-cli: Error number 7 occured. Error description is: Out of memory\n";
    (void)!write(STDERR_FILENO, kReport, sizeof kReport - 1);
  } catch (const std::exception& e) {
    fprintf(stderr, "tarvik-cli: %s\n", e.what());
  }
  return kFailed;
}
