// Descriptors 0, 1 and 2 open before a program opens anything: a program
// started with one of them closed would otherwise hand that number to the
// first file it opens, and its messages would be written into that file.
#pragma once

namespace tarvik {

// Opens /dev/null on each of 0, 1 and 2 that is closed, as the BSD and GNU
// tools do. For a program's main, first thing; false when one could not be
// opened (the program should end at once, with status 1).
bool OpenStandardDescriptors();

}  // namespace tarvik
