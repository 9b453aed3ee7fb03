#pragma once
// Only Linux code (with glibc): the image name that the process list shows for a process.
#include <string_view>

namespace platform {

// The image name of a process, from the target of its /proc/PID/exe link (empty when it cannot
// be read) and its argv[0]: the file name of the program, without the " (deleted)" mark of a
// program replaced while it runs. The file name of argv[0] stands in when the link cannot be
// read, and for programs run by Wine, whose image is Wine's loader while argv[0] names the
// Windows program (in Windows form, so '\' separates there too). The result views one of the two
// texts.
std::string_view imageName(std::string_view exeLink, std::string_view argv0);

// The target of a /proc/PID/exe link without the " (deleted)" mark that the kernel appends to a
// program replaced or removed while it runs: the path the program had.
std::string_view withoutDeletedMark(std::string_view exeLink);

}  // namespace platform
