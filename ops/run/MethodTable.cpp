// The table of methods (see tarvik/Methods.h). The help texts are the
// window's own; the command line's lines are its --help.
#include "tarvik/Methods.h"

namespace tarvik {

// The operations, one function each, defined in their operation sources
// (methods/). Each is the whole step sequence of its method.
void RunUnixToDos(RunContext& run);
// Like the other operations, it is declared outside the unnamed namespace below. Inside it the
// name would have internal linkage, and a definition in another source would not match it. The
// parameter list must agree with that definition too, since a difference shows up only at link
// time.
void RunRandomize(RunContext& run);
// Its row is the only one that sets prints_count. With kRead and kNone, RefusalBeforeRun asks just
// for an existing main file and ignores whatever stands in the second name.
void RunCountWords(RunContext& run);
// The word list in run is the caller's when the request brings one, otherwise a local of Run that
// is destroyed when Run returns. An operation must therefore keep no reference to run or its list
// after it ends.
void RunSort(RunContext& run);
// The only row whose second file is kRead, so both files must exist and be different. By the row's
// text, a FILE of apple and pear with a SECOND of Apple and plum leaves plum in FILE: the file
// naming the unwanted words is the one rewritten.
void RunLogicalNot(RunContext& run);
// The only row whose second file is kWritten: that name must not be empty or mean the main file.
// The input has to be sorted already, as the row's help says. kill_duplicates_option is false here
// because dropping repeats is the method itself.
void RunKillDuplicates(RunContext& run);
// First of three steps: Separate, Mass Sort, Join. Its row alone sets makes_bucket_folder. The
// buckets run from 96.txt to 123.txt, and 123 - 96 + 1 gives the 28 named in the texts; change the
// range and those texts must change with it.
void RunSeparate(RunContext& run);
// Run treats this method apart. For the others, a failure after an output was committed still ends
// with "Done!"; here it is always reported. So if the sixth bucket fails after five were
// committed, the caller learns of it instead of joining a half-sorted set.
void RunMassSort(RunContext& run);
// The only row whose main file is kWritten, which is what lets RefusalBeforeRun accept a name that
// does not exist yet. The words come from the buckets, so Separate has to have run before it.
void RunJoin(RunContext& run);
// Takes any number of lists and, unlike Kill Duplicates, does not ask for sorted input. Lists of
// b, a and then a, c give b, a, c, each line staying where it was first met.
void RunDedupe(RunContext& run);
// The opposite choice to Common over the same arguments: a LIST of a, b, c with a REMOVE of b
// gives a, c. The further lists travel in more_files, which RefusalBeforeRun never sees, so its
// checks cover the first list at most.
void RunRemove(RunContext& run);
// A line needs to be in just one OTHER, not in all of them: a LIST of c, a, b with one OTHER
// holding a and another holding c gives c, a, in LIST's order.
void RunCommon(RunContext& run);
// The only row with top_option and prints_result set. Lines x, y, x give a count of 2 for x, then
// 1 for y.
void RunFrequency(RunContext& run);

namespace {

// clang-format off: one field to a line
const MethodSpec kMethods[] = {
    {
        .text = "Common",
        .code = kCommon,
        .verb = "common",
        .aliases = {},
        .help = "",
        .summary = "LIST OTHER...: the lines of LIST in some OTHER, in order",
        .example = "tarvik-cli common a.txt b.txt -o both.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kCommandLine,
        .run = RunCommon,
        .lists = ListsUse::kListAndOthers,
        .top_option = false,
    },
    {
        .text = "Count Words",
        .code = kCountWords,
        .verb = "count-words",
        .aliases = {},
        .help = "Counting words does exactly that; counts the words in the file and tells you how many they are.",
        .summary = "prints the number of lines in FILE on standard output",
        .example = "n=$(tarvik-cli count-words words.txt)",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = true,
        .fronts = kEveryFront,
        .run = RunCountWords,
    },
    {
        .text = "Dedupe",
        .code = kDedupe,
        .verb = "dedupe",
        .aliases = {},
        .help = "",
        .summary = "LIST...: the first copy of each line, in the lists' order",
        .example = "tarvik-cli dedupe leak1.txt leak2.txt -o all.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = false,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kCommandLine,
        .run = RunDedupe,
        .lists = ListsUse::kLists,
        .top_option = false,
    },
    {
        .text = "Frequency",
        .code = kFrequency,
        .verb = "frequency",
        .aliases = {},
        .help = "",
        .summary = "LIST...: COUNT<TAB>LINE of each line, most frequent first",
        .example = "tarvik-cli frequency --top 10 leak.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = false,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kCommandLine,
        .run = RunFrequency,
        .lists = ListsUse::kLists,
        .top_option = true,
        .prints_result = true,
    },
    {
        .text = "Join",
        .code = kJoin,
        .verb = "join",
        .aliases = {},
        .help = "Joining files takes the files produced by \"Separate\" and concatenates them into one file again.",
        .summary = "writes the letter buckets one after another to FILE",
        .example = "tarvik-cli join sorted.txt",
        .main_file = MainFileUse::kWritten,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunJoin,
    },
    {
        .text = "Kill Duplicates",
        .code = kKillDuplicates,
        .verb = "kill-duplicates",
        .aliases = {},
        .help = "Kills duplicate words in a SORTED file. If you select \"Convert to lowercase\", the comparison will "
                "be case "
                "insensitive.",
        .summary = "writes the sorted FILE without repeated words to SECOND",
        .example = "tarvik-cli kill-duplicates sorted.txt unique.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kWritten,
        .kill_duplicates_option = false,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunKillDuplicates,
    },
    {
        .text = "Logical NOT",
        .code = kLogicalNot,
        .verb = "logical-not",
        .aliases = {},
        .help = "Logical NOTing two wordlists takes one wordlist and removes the words that are common with the other "
                "wordlist. Useful if you want to remove words that you know should not be used. The filename of the "
                "wordlist containing the words to be removed should be entered in the first box; it is rewritten "
                "with the words of the second box's list that it does not contain.",
        .summary = "rewrites FILE, the words to be removed, with the words of\n"
                   "                    SECOND that are not in FILE (case ignored)",
        .example = "tarvik-cli logical-not known.txt new.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kRead,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunLogicalNot,
    },
    {
        .text = "Mass Sort",
        .code = kMassSort,
        .verb = "mass-sort",
        .aliases = {},
        .help = "Mass sorting sorts the files created by \"Separate\". \"Join\" should be used afterwards.",
        .summary = "sorts each letter bucket (FILE is not used and may be left out)",
        .example = "tarvik-cli -u mass-sort",
        .main_file = MainFileUse::kUnused,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunMassSort,
    },
    {
        .text = "Randomize",
        .code = kRandomize,
        .verb = "randomize",
        .aliases = {},
        .help = "Randomizing takes a sorted (or not) wordlist and randomizes the order of the words. You might need it "
                "sometime.",
        .summary = "puts the lines of FILE in a random order",
        .example = "tarvik-cli randomize words.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunRandomize,
    },
    {
        .text = "Remove",
        .code = kRemove,
        .verb = "remove",
        .aliases = {},
        .help = "",
        .summary = "LIST REMOVE...: the lines of LIST in no REMOVE, in order",
        .example = "tarvik-cli remove new.txt known.txt -o fresh.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kCommandLine,
        .run = RunRemove,
        .lists = ListsUse::kListAndOthers,
        .top_option = false,
    },
    {
        .text = "Separate",
        .code = kSeparate,
        .verb = "separate",
        .aliases = {},
        .help = "Separating files takes one big wordlist and separates it in 28 smaller files, based on the initial "
                "letter of "
                "each word. This enables you to sort huge wordlists easily. These files are placed in the program's "
                "directory, "
                "and are named 96.txt to 123.txt. Should be used in conjunction with \"Mass sort\" and \"Join\". The "
                "new code "
                "is optimized and does only one pass on the wordlist. It was revised after a conversation of the type: "
                "\"It "
                "can't be done.\" \"Oh really?\" \"Yes, really\" \"Wanna bet on that?\".",
        .summary = "splits FILE into 28 letter buckets, 96.txt to 123.txt",
        .example = "tarvik-cli separate huge.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = true,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunSeparate,
    },
    {
        .text = "Sort",
        .code = kSort,
        .verb = "sort",
        .aliases = {},
        .help = "Sorting sorts the wordlist file using Hoare's Quicksort, the fastest sorting algorithm known today. "
                "You also "
                "have the option of killing duplicates and converting all the words to lowercase.",
        .summary = "sorts FILE",
        .example = "tarvik-cli -u sort words.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunSort,
    },
    {
        .text = "Unix to Dos",
        .code = kUnixToDos,
        .verb = "unix-to-dos",
        .aliases = {},
        .help =
            "Unix to Dos conversion converts a wordlist from unix format (line-feed signifies newline) to DOS format "
            "(carriage return/line-feed signifies newline). Useful if your list cannot be sorted (sorting takes a few "
            "milliseconds and does nothing), and/or if notepad displays words in one line with a strange box character "
            "between them.",
        .summary = "ends every line of FILE with CR LF",
        .example = "tarvik-cli unix-to-dos words.txt",
        .main_file = MainFileUse::kRead,
        .second_file = SecondFileUse::kNone,
        .kill_duplicates_option = true,
        .makes_bucket_folder = false,
        .prints_count = false,
        .fronts = kEveryFront,
        .run = RunUnixToDos,
    },
};
// clang-format on

}  // namespace

// The span takes its length from the array, so a new row needs no count changed. It views static
// storage and stays valid for the whole program. Rows come in alphabetical order of their text.
std::span<const MethodSpec> Methods() { return kMethods; }

// Codes must be unique: the scan stops at the first match, so a second row with the same code
// could never be found here. The returned pointer is into the table and must not be freed.
const MethodSpec* FindMethod(int code) {
  // The reference matters: with a copy, the address returned would be that of a loop variable
  // already gone.
  for (const MethodSpec& method : kMethods)
    if (method.code == code) return &method;
  // An unknown code is an ordinary answer, not an error. RefusalBeforeRun turns it into a message
  // and Run into kErrInvalidCall, both before they use the row.
  return nullptr;
}

}  // namespace tarvik
