// The real program, on both systems, given delivered programs cut or damaged the ways a download
// that breaks off or a tool leaves them: a program that is not whole is refused before anything
// is placed (the old programs and version stay, update is kept for the next run, the attempt is
// counted, one log line names the file and what is wrong), and a whole one goes in, with or
// without data appended past its last section. The damaged programs are made from the stand-in,
// a real program of the system built with the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/DeliveryOutcome.h"
#include "e2e/Installed.h"
#include "e2e/Outcome.h"
#include "helpers/ProgramImages.h"
#include "platform/FileRead.h"
#include "platform/FileReplacement.h"

#ifdef _WIN32
#include "helpers/HostLinks.h"
#endif

namespace {

using namespace e2e;
using platform::ProgramFormat;

enum class Formats { Both, Pe, ElfOrScript };

struct Delivery {
    const char* name;
    Formats formats;      // the systems whose programs the row is about
    std::string program;  // the delivered file made from the whole one
    std::function<std::string(const std::string& whole)> make;
    const char* fault;  // what the run says is wrong with it; null: it goes in
};

void PrintTo(const Delivery& d, std::ostream* out) {
    *out << d.name;
}

const Delivery DELIVERIES[] = {
    {"Whole", Formats::Both, MANAGER, [](const std::string& whole) { return whole; }, nullptr},
    // Installers and signing tools append data past the last section and leave the checksum
    // stale.
    {"WholeWithDataAppended", Formats::Both, MANAGER,
     [](const std::string& whole) { return whole + contents('z', 100000); }, nullptr},
    {"WholeSigned", Formats::Pe, MANAGER,
     [](const std::string& whole) { return withCertificateTable(whole); }, nullptr},
    {"Script", Formats::ElfOrScript, MANAGER,
     [](const std::string&) { return std::string("#!/bin/sh\nexit 0\n"); }, nullptr},

    {"CutInTheHeaders", Formats::Both, MANAGER,
     [](const std::string& whole) {
         const ImageParts parts = partsOf(whole);
         return cutInside(whole, parts.headersAt, parts.headersEnd);
     },
     "ucieto go"},
    {"CutInTheSectionTable", Formats::Both, MANAGER,
     [](const std::string& whole) {
         const ImageParts parts = partsOf(whole);
         return cutInside(whole, parts.tableAt, parts.tableEnd);
     },
     "ucieto go"},
    {"CutInTheLastSection", Formats::Both, MANAGER,
     [](const std::string& whole) {
         const ImageParts parts = partsOf(whole);
         return cutInside(whole, parts.lastAt, parts.lastEnd);
     },
     "ucieto go"},
    {"SignedCutInItsSignature", Formats::Pe, MANAGER,
     [](const std::string& whole) {
         const std::string signed_ = withCertificateTable(whole);
         const ImageParts parts = partsOf(signed_);
         return cutInside(signed_, parts.certificateAt, parts.certificateEnd);
     },
     "ucieto go"},
    // mingw-w64's linker leaves the symbols past the sections of a program it does not strip,
    // as the stand-in's.
    {"CutInTheSymbolTable", Formats::Pe, MANAGER,
     [](const std::string& whole) {
         const ImageParts parts = partsOf(whole);
         return cutInside(whole, parts.symbolsAt, parts.symbolsEnd);
     },
     "ucieto go"},
    {"Empty", Formats::Both, MANAGER, [](const std::string&) { return std::string(); }, "pusty"},
    // A download that failed may save the server's answer under the program's name.
    {"ErrorPageSavedAsTheProgram", Formats::Both, MANAGER,
     [](const std::string&) {
         return std::string("<html><body>504 Gateway Timeout</body></html>");
     },
     "to nie jest program"},
    // The manager is whole: it does not go in without the checker either.
    {"CheckerCutInTheLastSection", Formats::Both, CHECKER,
     [](const std::string& whole) {
         const ImageParts parts = partsOf(whole);
         return cutInside(whole, parts.lastAt, parts.lastEnd);
     },
     "ucieto go"},
};

std::vector<Delivery> forThisSystem() {
    const Formats own =
        platform::programFormat() == ProgramFormat::Pe ? Formats::Pe : Formats::ElfOrScript;
    std::vector<Delivery> rows;
    for (const Delivery& delivery : DELIVERIES) {
        if (delivery.formats == Formats::Both || delivery.formats == own) rows.push_back(delivery);
    }
    return rows;
}

class DeliveredProgramRunTest : public ::testing::TestWithParam<Delivery> {};

TEST_P(DeliveredProgramRunTest, InstalledOnlyWhenWhole) {
    const Delivery& d = GetParam();
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const std::string delivered = d.make(installed.newBytes.at(d.program));
    writeFile(installed.root() / "update" / d.program, delivered);
    installed.newBytes[d.program] = delivered;
    const DeliveryBefore before(installed);

    EXPECT_EQ(0, installed.run());

    if (d.fault == nullptr) {
        before.expectInstalled();
        return;
    }
    before.expectRefused("Proces update: plik " + DELIVERED_AS.at(d.program) +
                         " jest uszkodzony (" + d.fault + "), aplikacja nie jest podmieniana");
}

// Another process that keeps adding to a file, 4 KiB a millisecond, up to 256 MiB: on Linux a
// thread of the test's own; under Wine a host program (python3), which Windows' sharing modes do
// not bind, as they would bind a Windows program while the copy holds its source.
class Appender {
  public:
    explicit Appender(const fs::path& file) : file(file) {
        const std::uint64_t before = fs::file_size(file);
#ifdef _WIN32
        const std::string script =
            "import os,time\n"
            "f=open('" +
            hostPath(file) +
            "','ab',buffering=0)\n"
            "n=0\n"
            "while n<" +
            std::to_string(MOST) + " and not os.path.exists('" + hostPath(stopFile()) +
            "'):\n"
            " f.write(b'y'*4096);n+=4096;time.sleep(0.001)\n"
            "f.close()\n"
            "open('" +
            hostPath(doneFile()) + "','w').close()\n";
        writeFile(scriptFile(), script);
        runHostProgram("Z:\\usr\\bin\\python3", "python3 \"" + hostPath(scriptFile()) + "\"");
#else
        writer = std::thread([this] {
            std::ofstream out(this->file, std::ios::binary | std::ios::app);
            const std::string block(4096, 'y');
            for (std::uint64_t n = 0; n < MOST && !stop; n += block.size()) {
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
                out.flush();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
#endif
        running = waitUntil([&] { return fs::file_size(file) > before; },
                            std::chrono::milliseconds(10000));
    }
    ~Appender() {
#ifdef _WIN32
        writeFile(stopFile(), "");
        waitUntil([&] { return fs::exists(doneFile()); }, std::chrono::milliseconds(10000));
        std::error_code ignored;
        for (const fs::path& made : {stopFile(), doneFile(), scriptFile()})
            fs::remove(made, ignored);
#else
        stop = true;
        writer.join();
#endif
    }
    bool running = false;

  private:
    static const std::uint64_t MOST = 256ull << 20;
    fs::path file;
#ifdef _WIN32
    fs::path beside(const char* suffix) const {
        return file.parent_path().parent_path() / (file.filename().string() + suffix);
    }
    fs::path stopFile() const {
        return beside(".stop");
    }
    fs::path doneFile() const {
        return beside(".done");
    }
    fs::path scriptFile() const {
        return beside(".py");
    }
#else
    std::atomic<bool> stop{false};
    std::thread writer;
#endif
};

// A delivered program that another process appends to throughout the run: the copy takes what
// the program held when it was opened, sees that it changed meanwhile, and is refused as a cut
// program is (nothing placed, the attempt counted, update kept). No file of the installation
// ever grows past the delivered program, and the copy leaves nothing behind.
TEST(DeliveredProgramRun, ProgramGrowingWhileCopiedIsRefused) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const fs::path program = installed.root() / "update" / MANAGER;
    // Data past the program's parts, as an installer's, so that the copy takes a while.
    writeFile(program, installed.newBytes.at(MANAGER) + contents('z', 8 << 20));
    std::map<std::string, std::string> before;
    for (const std::string& name : {MANAGER, CHECKER, HELP_MANUAL}) {
        before[name] = readFile(installed.root() / name);
    }

    std::uint64_t largest = 0;  // the largest new file seen beside a target
    std::string overgrown;      // one seen larger than the delivered program was then
    {
        Appender appender(program);
        ASSERT_TRUE(appender.running) << "nothing appends to the delivered program";
        StartedProgram run(updatePath(), installed.root());
        ASSERT_TRUE(run.started());
        const auto start = std::chrono::steady_clock::now();
        std::optional<int> code;
        while (!(code = run.poll()) &&
               std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            for (const fs::path& folder : {installed.root(), installed.root() / "help"}) {
                std::error_code error;
                for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
                     entry.increment(error)) {
                    const std::string name = entry->path().filename().string();
                    if (name.empty() || name[0] != '.') continue;
                    std::error_code gone;
                    const std::uint64_t size = fs::file_size(entry->path(), gone);
                    if (gone) continue;
                    const std::uint64_t delivered = fs::file_size(program);
                    largest = std::max(largest, size);
                    if (size > delivered) overgrown = name + " " + std::to_string(size);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(code.has_value()) << "the run was still going after 60 s";
        EXPECT_EQ(0, *code);
    }

    EXPECT_EQ("", overgrown) << "a file of the installation grew past the delivered program";
    for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(readFile(installed.root() / name) == bytes) << name << " is not the old one";
    }
    EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(NEW_VERSION + " 1", installed.setting("applicationAttempts"));
    EXPECT_TRUE(fs::exists(program)) << "the delivery is kept for the next run";
    for (const fs::path& folder : {installed.root(), installed.root() / "help"}) {
        for (const std::string& name : namesIn(folder)) {
            EXPECT_NE('.', name[0]) << "the copy left " << name << " beside its target";
        }
    }
    EXPECT_TRUE(installed.logged("FileTools: Error while copying " + DELIVERED_AS.at(MANAGER) +
                                 " => " + MANAGER + ": " +
                                 std::to_string(platform::SOURCE_CHANGED) + "."));
    EXPECT_EQ((std::vector<std::string>{STEP, KEPT, STARTED, END}), installed.runLines());
    std::cout << "largest new file seen beside a target: " << largest << " bytes\n";
}

#ifndef _WIN32
// A file whose headers make every check of it long: 8 GiB long and a few kilobytes on the disk
// (a sparse file), its header saying PN_XNUM program headers and section 0 giving as many as the
// file's size holds, all of them in the hole. The run refuses it at once, as any program that is
// not whole, and its lock is not held for the minutes that reading the table would take.
TEST(DeliveredProgramRun, SparseProgramWithAHugeSegmentCountIsRefusedAtOnce) {
    Installed installed(versions(OLD_VERSION, OLD_VERSION, OLD_VERSION));
    installed.offer(manifestOffering(NEW_VERSION, OLD_VERSION, OLD_VERSION));
    const std::uint64_t SIZE = 8ull << 30;
    std::string head = elfImage(true, false);
    head.resize(64);
    head.resize(4096, '\0');
    setNumber(head, 32, 4096, 8);                     // e_phoff: the table lies in the hole
    setNumber(head, 40, 64, 8);                       // e_shoff: section 0 right after the header
    setNumber(head, 56, 0xFFFF, 2);                   // e_phnum: PN_XNUM
    setNumber(head, 60, 1, 2);                        // e_shnum
    setNumber(head, 62, 0, 2);                        // e_shstrndx
    setNumber(head, 64 + 44, (SIZE - 4096) / 56, 4);  // its sh_info: the segment count
    const fs::path program = installed.root() / "update" / MANAGER;
    writeFile(program, head);
    fs::resize_file(program, SIZE);
    std::map<std::string, std::string> before;
    for (const std::string& name : {MANAGER, CHECKER, HELP_MANUAL}) {
        before[name] = readFile(installed.root() / name);
    }

    // A run takes well under a second; the bound leaves room for a loaded machine, and is far
    // below the minutes that a check of the whole table takes.
    const auto BOUND = std::chrono::seconds(10);
    const auto start = std::chrono::steady_clock::now();
    StartedProgram run(updatePath(), installed.root());
    ASSERT_TRUE(run.started());
    std::optional<int> code;
    while (!(code = run.poll()) && std::chrono::steady_clock::now() - start < BOUND) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(code.has_value()) << "the run was still going after " << BOUND.count() << " s";
    EXPECT_EQ(0, *code);

    for (const auto& [name, bytes] : before) {
        EXPECT_TRUE(readFile(installed.root() / name) == bytes) << name << " is not the old one";
    }
    EXPECT_EQ(OLD_VERSION, installed.setting("applicationVersion"));
    EXPECT_EQ(NEW_VERSION + " 1", installed.setting("applicationAttempts"));
    EXPECT_EQ(SIZE, fs::file_size(program)) << "the delivery is kept for the next run";
    const std::string refused =
        "Proces update: plik " + DELIVERED_AS.at(MANAGER) +
        " jest uszkodzony (bledne naglowki), aplikacja nie jest podmieniana";
    EXPECT_EQ((std::vector<std::string>{STEP, refused, KEPT, STARTED, END}), installed.runLines());
}
#endif

INSTANTIATE_TEST_SUITE_P(Runs, DeliveredProgramRunTest, ::testing::ValuesIn(forThisSystem()),
                         [](const ::testing::TestParamInfo<Delivery>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
