// tarvik-cli: one of the window's nine methods on word lists, from a shell,
// through the same engine. Stage texts, progress and failures go to
// standard error; only Count Words writes its count to standard output.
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

const char kUsageLine[] =
    "usage: tarvik-cli [OPTIONS] METHOD FILE [SECOND]\n"
    "       tarvik-cli [OPTIONS] dedupe|remove|common|frequency LIST... [-o OUT]\n";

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
      "Options:\n"
      "  -l, --lowercase         Convert to lowercase\n"
      "  -u, --kill-duplicates   Kill duplicates\n"
      "  -b, --bucket-dir DIR    the folder of the 28 letter buckets, yours alone; by\n"
      "                          default ~/.local/share/tarvik/buckets (the program's\n"
      "                          folder only for a build run from its build tree)\n"
      "  -q, --quiet             no progress and no stage lines\n"
      "      --memory SIZE       memory the run may use, in bytes or with K, M, G or T\n"
      "  -o, --output FILE       the list methods' result (- for standard output)\n"
      "      --top N             frequency: the N most frequent lines only\n"
      "      --help              this text\n"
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
  std::string output;         // -o: the list methods' result
  bool has_output = false;
  uint64_t top = 0;  // --top
};

// The method and its files.
struct Job {
  const tarvik::MethodSpec* method = nullptr;
  std::string FileToPrepare, SecondFile;
  std::vector<std::string> more_files;  // the lists after the first (ListsUse)
  bool standard_output = false;         // the result goes to standard output
};

constexpr int kGoOn = -1;

// Reads the options into `options`. kGoOn when the run may go on, else the
// exit status to end with (--help, --version, a usage error).
int ReadOptions(int argc, char** argv, Options& options) {
  enum { kHelpOption = 256, kVersionOption, kMemoryOption, kTopOption };
  static const option kOptions[] = {
      {"lowercase", no_argument, nullptr, 'l'},
      {"kill-duplicates", no_argument, nullptr, 'u'},
      {"bucket-dir", required_argument, nullptr, 'b'},
      {"quiet", no_argument, nullptr, 'q'},
      {"memory", required_argument, nullptr, kMemoryOption},
      {"output", required_argument, nullptr, 'o'},
      {"top", required_argument, nullptr, kTopOption},
      {"help", no_argument, nullptr, kHelpOption},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "lub:qo:", kOptions, nullptr)) != -1;) {
    switch (c) {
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
      case 'o':
        if (!*optarg) return UsageError("the output file name may not be empty");
        options.output = optarg;
        options.has_output = true;
        break;
      case kTopOption: {
        char* end = nullptr;
        errno = 0;
        options.top = strtoull(optarg, &end, 10);
        if (!*optarg || *end || errno != 0 || options.top == 0 || *optarg == '-')
          return UsageError(std::string("bad number of lines '") + optarg + "'");
        break;
      }
      case kHelpOption: return Help();
      case kVersionOption: printf("tarvik-cli %s\n", TARVIK_VERSION); return fflush(stdout) == 0 ? kOk : kFailed;
      default: {
        // The option as it was written, but a short one found inside a group (-qx).
        const std::string written = argv[optind - 1];
        const bool needs_value = optopt == 'b' || optopt == 'o' || optopt == kMemoryOption || optopt == kTopOption;
        const bool short_one = optopt > 0 && optopt < 256 && written.compare(0, 2, "--") != 0;
        const std::string option = short_one ? std::string("-") + char(optopt) : written.substr(0, written.find('='));
        return UsageError(needs_value ? "option " + option + " needs a value" : "unknown option " + option);
      }
    }
  }
  return kGoOn;
}

// A list's name on the command line: - is standard input.
std::string StreamName(const std::string& name) { return name == "-" ? "/dev/stdin" : name; }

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
    (i == 0 ? job.FileToPrepare : job.more_files.emplace_back()) = StreamName(file);
  }
  // Without -o the result replaces the one list; read from standard input,
  // it goes to standard output, as Frequency's does.
  if (options.has_output) {
    job.standard_output = options.output == "-";
  } else if (job.method->prints_result || job.FileToPrepare == "/dev/stdin") {
    job.standard_output = true;
  } else if (!others && !job.more_files.empty()) {
    return UsageError(std::string(name) + " of several lists needs -o");
  }
  return kGoOn;
}

// Reads METHOD FILE [SECOND] (or METHOD LIST...) from what follows the
// options. kGoOn, or the status of a usage error.
int ReadJob(int argc, char** argv, const Options& options, Job& job) {
  const int left = argc - optind;
  if (left < 1) return UsageError("no method given");
  const char* name = argv[optind];
  job.method = FindMethodByName(name);
  if (!job.method) return UsageError(std::string("unknown method '") + name + "'");
  if (job.method->lists != tarvik::ListsUse::kNone) return ReadLists(argc, argv, options, job);
  if (options.has_output || options.top > 0)
    return UsageError("-o and --top are options of dedupe, remove, common and frequency");
  const bool two_files = job.method->TwoFiles();
  const bool main_optional = job.method->main_file == tarvik::MainFileUse::kUnused;
  const int files = left - 1;
  if (two_files && files != 2) return UsageError(std::string(name) + " takes two files, FILE and SECOND");
  if (!two_files && (files > 1 || (files == 0 && !main_optional)))
    return UsageError(std::string(name) + " takes one file");
  job.FileToPrepare = files >= 1 ? argv[optind + 1] : "";
  job.SecondFile = files == 2 ? argv[optind + 2] : "";
  if (job.FileToPrepare.empty() && !main_optional) return UsageError("the file name may not be empty");
  if (two_files && job.SecondFile.empty()) return UsageError("the second file name may not be empty");
  return kGoOn;
}

// Begin's refusal of one file named twice; a missing file is left to the
// engine, which says so in its own words.
bool SameFileTwice(const Job& job) {
  const bool written = job.method->second_file == tarvik::SecondFileUse::kWritten;
  return job.method->TwoFiles() && ((written && job.FileToPrepare == job.SecondFile) ||
                                    tarvik::SameExistingFile(job.FileToPrepare, job.SecondFile));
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
  tarvik::RunRequest request;
  request.method = job.method->code;
  request.FileToPrepare = job.FileToPrepare;
  request.SecondFile = job.SecondFile;
  request.more_files = job.more_files;
  request.options = {options.lowercase,
                     options.kill_duplicates,
                     options.bucket_folder,
                     options.memory,
                     job.standard_output ? "" : options.output,
                     job.standard_output,
                     options.top};
  const tarvik::RunResult result = tarvik::Run(request, report);
  if (result.outcome != tarvik::RunOutcome::kDone) {
    report.ShowFailure(tarvik::FailureText(result));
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
