#pragma once
// The installation that the benchmarks of a whole run start from, on both systems: every
// component at OLD_VERSION, the companions that the run may start, and the manual.
#include <string>

namespace bench {

inline const std::string OLD_VERSION = "2005/12/21/0001";
inline const std::string NEW_VERSION = "2006/01/10/0001";
inline const char* const MANUAL = "Podrecznik_Uzytkownika_Tavlo_Manager.pdf";
inline const char* const COMPANIONS[] = {"TavloManager.exe", "TavloChecker.exe", "commanderFix.exe",
                                         "WinPcap_3_1.exe", "tools.exe"};

}  // namespace bench
