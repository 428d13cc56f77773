// tarvik-cli: the methods of the method table on word lists, from a shell,
// through the same engine, and the ways of a Unix tool: LF lists, gzip and
// zstd lists, `-` for standard input and output, -o for a result of its
// own. Stage texts, progress and failures go to standard error; standard
// output gets Count Words' count and the results sent there.
#include <getopt.h>
#include <signal.h>
#include <unistd.h>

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
#include "tarvik/Process.h"
#include "tarvik/Runner.h"
#include "tarvik/StandardDescriptors.h"

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// The engine's error number for running out of memory, whose report names no file's error.
constexpr int kErrorOutOfMemory = 7;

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

// The method a name on the command line stands for: its verb, an alias, or
// its list text; null when none.
const tarvik::MethodSpec* FindMethodByName(const std::string& argument) {
  const std::string name = CommandName(argument);
  for (const tarvik::MethodSpec& method : tarvik::Methods()) {
    if (!(method.fronts & tarvik::kCommandLine)) continue;
    if (name == method.verb || name == CommandName(method.text)) return &method;
    for (const char* alias : method.aliases)
      if (alias && name == alias) return &method;
  }
  return nullptr;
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
      "Methods (the window's names work too, in any case: \"Count Words\"):\n");
  for (const tarvik::MethodSpec& method : tarvik::Methods())
    if (method.fronts & tarvik::kCommandLine)
      printf("  %-18s%s\n                      %s\n", method.verb, method.summary, method.example);
  printf(
      "\n"
      "dedupe, remove, common and frequency take several lists (- for standard input)\n"
      "and need no sorted input; they write to -o FILE (- for standard output), or in\n"
      "place of the one list (frequency: to standard output).\n"
      "They compare exact bytes, or lowercase with -l (and write lowercase then); a\n"
      "list whose first mebibyte holds an LF and no CR keeps LF line ends, any other\n"
      "CR LF. Lists larger than --memory go through runs on disk beside the result.\n"
      "\n"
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
      "                          leave the list as it is, for");
  // The methods -o applies to, from the table, wrapped as the text above.
  size_t column = 54;
  const char* separator = "";
  for (const tarvik::MethodSpec& method : tarvik::Methods()) {
    const bool takes_output = method.output_option || method.lists != tarvik::ListsUse::kNone;
    if (!(method.fronts & tarvik::kCommandLine) || !takes_output) continue;
    const size_t width = strlen(separator) + 1 + strlen(method.verb);
    const bool wrap = column + width >= 80;
    printf("%s%s%s", separator, wrap ? "\n                          " : " ", method.verb);
    column = (wrap ? 26 + strlen(method.verb) : column + width);
    separator = ",";
  }
  printf(
      "\n"
      "                            tarvik-cli sort -o sorted.txt words.txt\n"
      "      --eol=auto|cr|lf    how lines end: lf, LF alone; cr, the window's rule (CR\n"
      "                          or CR LF; an LF alone is text); auto (the default), lf\n"
      "                          for a list whose first MiB holds an LF and no CR. A\n"
      "                          result ends its lines as the list its lines come from.\n"
      "                            tarvik-cli --eol=lf count-words words.txt\n"
      "      --encoding=auto|utf-8|cp1252\n"
      "                          how bytes are letters: cp1252, the window's Windows-1252;\n"
      "                          utf-8, sorted in byte order (as LC_ALL=C sort) and\n"
      "                          lowered by Unicode's simple lowercase mapping in every\n"
      "                          method; auto (the default), utf-8 for a list whose\n"
      "                          first MiB is valid UTF-8 with a byte from 0x80 on\n"
      "                          (each list by itself; several read as one: the first)\n"
      "                            tarvik-cli -l sort --encoding=utf-8 words.txt\n"
      "      --memory SIZE       memory the run may use, in bytes or with K, M, G or T\n"
      "      --top N             frequency: the N most frequent lines only\n"
      "  -h, --help              this text\n"
      "      --version           the version\n"
      "\n"
      "Exit status: 0 when the method did its job, 1 after a failure, 2 for a usage error.\n");
  return fflush(stdout) == 0 && !ferror(stdout) ? kOk : kFailed;
}

// Count Words' count alone on standard output.
int PrintCount(uint64_t words) {
  if (printf("%llu\n", static_cast<unsigned long long>(words)) < 0 || fflush(stdout) != 0) {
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
  uint64_t top = 0;    // --top
};

// The method and its files.
struct Job {
  const tarvik::MethodSpec* method = nullptr;
  std::string FileToPrepare, SecondFile;
  std::string output;                      // empty: the result in place
  bool dash_in = false, dash_out = false;  // `-` stood for standard input, output
  std::vector<std::string> more_files;     // the lists after FileToPrepare (several_inputs, ListsUse)
  bool standard_output = false;            // the list method's result goes to standard output
};

constexpr int kGoOn = -1;

bool ReadEncoding(const std::string& value, tarvik::EncodingMode& encoding) {
  if (value == "auto") {
    encoding = tarvik::EncodingMode::kAuto;
  } else if (value == "utf-8" || value == "utf8") {
    encoding = tarvik::EncodingMode::kUtf8;
  } else if (value == "cp1252" || value == "windows-1252") {
    encoding = tarvik::EncodingMode::kCp1252;
  } else {
    return false;
  }
  return true;
}

bool ReadLineEnds(const std::string& value, tarvik::LineEndMode& line_ends) {
  if (value == "auto") {
    line_ends = tarvik::LineEndMode::kAuto;
  } else if (value == "cr" || value == "crlf") {
    line_ends = tarvik::LineEndMode::kCr;
  } else if (value == "lf") {
    line_ends = tarvik::LineEndMode::kLf;
  } else {
    return false;
  }
  return true;
}

// Reads the options into `options`. kGoOn when the run may go on, else the
// exit status to end with (--help, --version, a usage error).
int ReadOptions(int argc, char** argv, Options& options) {
  enum { kVersionOption = 256, kMemoryOption, kEolOption, kEncodingOption, kTopOption };
  static const option kOptions[] = {
      {"lowercase", no_argument, nullptr, 'l'},
      {"kill-duplicates", no_argument, nullptr, 'u'},
      {"bucket-dir", required_argument, nullptr, 'b'},
      {"quiet", no_argument, nullptr, 'q'},
      {"output", required_argument, nullptr, 'o'},
      {"eol", required_argument, nullptr, kEolOption},
      {"encoding", required_argument, nullptr, kEncodingOption},
      {"memory", required_argument, nullptr, kMemoryOption},
      {"top", required_argument, nullptr, kTopOption},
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
      case kEncodingOption:
        if (!ReadEncoding(optarg, options.encoding))
          return UsageError(std::string("bad encoding '") + optarg + "' (auto, utf-8 or cp1252)");
        break;
      case kEolOption:
        if (!ReadLineEnds(optarg, options.line_ends))
          return UsageError(std::string("bad line end '") + optarg + "' (auto, cr or lf)");
        break;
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
      case kTopOption: {
        char* end = nullptr;
        errno = 0;
        options.top = strtoull(optarg, &end, 10);
        if (!*optarg || *end || errno != 0 || options.top == 0 || *optarg == '-')
          return UsageError(std::string("bad number of lines '") + optarg + "'");
        break;
      }
      case 'h': return Help();
      case kVersionOption: printf("tarvik-cli %s\n", TARVIK_VERSION); return fflush(stdout) == 0 ? kOk : kFailed;
      default: {
        // The option as it was written, but a short one found inside a group (-qx).
        const std::string written = argv[optind - 1];
        const bool needs_value = optopt == 'b' || optopt == 'o' || optopt == kMemoryOption || optopt == kEolOption ||
                                 optopt == kEncodingOption || optopt == kTopOption;
        const bool short_one = optopt > 0 && optopt < 256 && written.compare(0, 2, "--") != 0;
        const std::string option = short_one ? std::string("-") + char(optopt) : written.substr(0, written.find('='));
        return UsageError(needs_value ? "option " + option + " needs a value" : "unknown option " + option);
      }
    }
  }
  return kGoOn;
}

// How many files the method takes; a usage error's status, or kGoOn.
int CheckFileCount(const char* name, const tarvik::MethodSpec& method, const Options& options, int files) {
  const bool two_files = method.TwoFiles();
  if (two_files && files != 2) return UsageError(std::string(name) + " takes two files, FILE and SECOND");
  if (method.several_inputs && files > 1 && !options.has_output)
    return UsageError(std::string(name) + " takes one file, or several with -o");
  if (!two_files && !method.several_inputs && files > 1) return UsageError(std::string(name) + " takes one file");
  if (files == 0 && method.main_file != tarvik::MainFileUse::kUnused)
    return UsageError(std::string(name) + " takes one file");
  if (options.has_output && !method.output_option) return UsageError(std::string(name) + " takes no -o");
  return kGoOn;
}

// Makes each `-` standard input, or standard output where the method
// writes that file (Join's file, Kill Duplicates' second). kGoOn, or the
// status of a usage error.
int ReadDashes(std::vector<std::string>& names, Job& job) {
  const bool first_written = job.method->main_file == tarvik::MainFileUse::kWritten;
  const bool second_written = job.method->second_file == tarvik::SecondFileUse::kWritten;
  int from_standard_input = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    const bool written = first_written || (i == 1 && second_written);
    if (names[i] != "-") continue;
    names[i] = written ? kStandardOutput : kStandardInput;
    from_standard_input += !written;
    (written ? job.dash_out : job.dash_in) = true;
  }
  if (from_standard_input > 1) return UsageError("standard input (-) named twice");
  return kGoOn;
}

// Reads LIST... of a method that takes several lists (see ListsUse), and
// checks the options that only such methods take. kGoOn, or the status of
// a usage error.
int ReadLists(int argc, char** argv, const Options& options, Job& job) {
  const char* name = argv[optind];
  const bool others = job.method->lists == tarvik::ListsUse::kListAndOthers;
  const int files = argc - optind - 1;
  if (files < (others ? 2 : 1))
    return UsageError(std::string(name) +
                      (others ? " takes LIST and at least one other list" : " takes at least one list"));
  if (options.top > 0 && !job.method->top_option) return UsageError(std::string("--top is not an option of ") + name);
  if (options.kill_duplicates && !job.method->kill_duplicates_option)
    return UsageError(std::string("-u is not an option of ") + name);
  for (int i = 0; i < files; ++i) {
    const std::string file = argv[optind + 1 + i];
    if (file.empty()) return UsageError("the file name may not be empty");
    const bool dash = file == "-";
    job.dash_in |= dash;
    (i == 0 ? job.FileToPrepare : job.more_files.emplace_back()) = dash ? kStandardInput : file;
  }
  // Without -o the result replaces the one list; read from standard input,
  // it goes to standard output, as Frequency's does.
  if (options.has_output) {
    job.standard_output = options.output == "-";
    if (!job.standard_output) job.output = options.output;
  } else if (job.method->prints_result || job.FileToPrepare == kStandardInput) {
    job.standard_output = true;
  } else if (!others && !job.more_files.empty()) {
    return UsageError(std::string(name) + " of several lists needs -o");
  }
  return kGoOn;
}

// Reads METHOD FILE [SECOND] from what follows the options, `-` made
// standard input or output. kGoOn, or the status of a usage error.
int ReadJob(int argc, char** argv, const Options& options, Job& job) {
  const int left = argc - optind;
  if (left < 1) return UsageError("no method given");
  const char* name = argv[optind];
  job.method = FindMethodByName(name);
  if (!job.method) return UsageError(std::string("unknown method '") + name + "'");
  if (job.method->lists != tarvik::ListsUse::kNone) return ReadLists(argc, argv, options, job);
  if (options.top > 0) return UsageError("--top is an option of frequency");
  if (const int status = CheckFileCount(name, *job.method, options, left - 1); status != kGoOn) return status;
  std::vector<std::string> names(argv + optind + 1, argv + argc);
  for (const std::string& file : names)
    if (file.empty())
      return UsageError(names.size() > 1 && &file == &names[1] && job.method->TwoFiles()
                            ? "the second file name may not be empty"
                            : "the file name may not be empty");
  if (const int status = ReadDashes(names, job); status != kGoOn) return status;
  job.FileToPrepare = names.empty() ? "" : names[0];
  if (job.method->TwoFiles()) job.SecondFile = names[1];
  if (job.method->several_inputs) job.more_files.assign(names.begin() + (names.empty() ? 0 : 1), names.end());
  if (options.has_output) {
    job.output = options.output == "-" ? kStandardOutput : options.output;
    job.dash_out |= options.output == "-";
  } else if (job.method->output_option && argv[optind + 1] == std::string("-")) {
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
  const bool written = job.method->second_file == tarvik::SecondFileUse::kWritten;
  return job.method->TwoFiles() && ((written && job.FileToPrepare == job.SecondFile) ||
                                    tarvik::SameExistingFile(job.FileToPrepare, job.SecondFile));
}

// The request for the job with the options.
tarvik::RunRequest MakeRequest(const Options& options, const Job& job) {
  tarvik::RunRequest request;
  request.method = job.method->code;
  request.FileToPrepare = job.FileToPrepare;
  request.SecondFile = job.SecondFile;
  tarvik::RunOptions& run = request.options;
  run.lowercase = options.lowercase;
  run.kill_duplicates = options.kill_duplicates;
  run.bucket_folder = options.bucket_folder;
  run.memory = options.memory;
  run.line_ends = options.line_ends;
  run.compressed_lists = true;
  run.encoding = options.encoding;
  run.output = job.output;
  run.standard_output = job.standard_output;
  run.top = options.top;
  request.more_files = job.more_files;
  return request;
}

// Says what a failed run failed at; true when it was a write into standard
// output after its reader went away, which ends the run quietly instead.
bool ReportFailure(StageReport& report, const tarvik::RunResult& result, const Job& job) {
  const std::string& file = result.failed_file;
  const bool general = result.outcome == tarvik::RunOutcome::kFailed && result.error_number != kErrorOutOfMemory;
  if (general && file == kStandardOutput && result.error_text.ends_with("Broken pipe")) return true;
  if (file.empty()) {
    report.ShowFailure(tarvik::FailureText(result));
    return false;
  }
  // `-` shown only where the user wrote it.
  const bool dash = (job.dash_in && file == kStandardInput) || (job.dash_out && file == kStandardOutput);
  report.ShowFailure(general ? result.error_text : tarvik::FailureText(result), dash ? "-" : file);
  return false;
}

// Runs the job through the engine and returns the exit status.
int Run(Options options, const Job& job) {
  // The default folder for the buckets is made when Separate needs it; one
  // given on the command line must exist.
  if (options.bucket_folder.empty()) {
    options.bucket_folder = tarvik::DefaultBucketFolder(tarvik::ProgramFolder());
    if (job.method->makes_bucket_folder) tarvik::CreateFolders(options.bucket_folder);
  }
  const ReportStyle style = options.quiet           ? ReportStyle::kQuiet
                            : isatty(STDERR_FILENO) ? ReportStyle::kBar
                                                    : ReportStyle::kLines;
  StageReport report(style);
  const tarvik::RunResult result = tarvik::Run(MakeRequest(options, job), report);
  if (result.outcome != tarvik::RunOutcome::kDone) {
    if (ReportFailure(report, result, job)) {
      // `tarvik-cli sort - < big | head`: the reader has what it wanted. End
      // as a program that was writing into the pipe ends, with no message.
      signal(SIGPIPE, SIG_DFL);
      raise(SIGPIPE);
    }
    return kFailed;
  }
  report.EndLine();
  if (job.method->prints_count) return PrintCount(result.words);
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
  tarvik::PrepareProcess();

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
