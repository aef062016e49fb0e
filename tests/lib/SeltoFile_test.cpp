/*
 * SeltoFile_test.cpp: the durable output stream: what reaches the target and in which order, that
 * nothing reaches it before the commit or after an abandon, the errno values of the failures and
 * the temporary files they leave behind (none).
 */
#include "SeltoFile.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <limits.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XmlNode.h"

namespace {

/* A scratch directory of its own for each test, removed with everything in it. */
class SeltoFileTest : public testing::Test {
  protected:
    void SetUp() override {
        directory_ = MakeTempDirectory("seltofile_test.");
        ASSERT_FALSE(directory_.empty());
    }
    void TearDown() override {
        chmod(directory_.c_str(), 0700);
        EXPECT_EQ(RemoveDirectoryTree(directory_), 0);
    }

    std::string Path(const std::string &name) const { return directory_ + "/" + name; }

    /* The names in the directory, sorted and joined by commas. */
    std::string Listing() const {
        std::vector<std::string> names;
        if (DIR *listing = opendir(directory_.c_str())) {
            for (dirent *entry; (entry = readdir(listing)) != nullptr;) {
                if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
                    names.emplace_back(entry->d_name);
                }
            }
            closedir(listing);
        }
        std::sort(names.begin(), names.end());
        std::string text;
        for (const std::string &name : names) {
            text += (text.empty() ? "" : ",") + name;
        }
        return text;
    }

    std::string directory_;
};

/* Writes that fail beyond `limit` bytes per file while the object lives (SIGXFSZ ignored). */
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = signal(SIGXFSZ, SIG_IGN);
        const struct rlimit lowered = {limit, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    struct rlimit saved_;
    sighandler_t previousHandler_;
};

} // namespace

/* ==== Writing and committing ================================================================ */

TEST_F(SeltoFileTest, BothWaysOfWritingKeepTheirOrder) {
    const std::string path = Path("kavri.xml");
    WriteWholeFile(path, "old");
    SeltoFile *file = SeltoFileOpen(path.c_str());
    ASSERT_NE(file, nullptr);
    const std::string big(100000, 'x'); /* more than the stream's own buffer holds */
    XmlNode *element = XmlLeafCreate("a", "b");
    SeltoFileWrite(file,
                   "1\0"
                   "2",
                   3);
    fputs("<s>", SeltoFileStream(file));
    SeltoFilePuts(file, "3");
    SeltoFilePuts(file, nullptr);
    XmlFilePrint(element, SeltoFileStream(file));
    SeltoFileWrite(file, big.data(), big.size());
    fprintf(SeltoFileStream(file), "%d", 4);
    SeltoFileWrite(file, "", 0);
    EXPECT_EQ(ReadWholeFile(path), "old") << "nothing reaches the target before the commit";
    EXPECT_EQ(SeltoFileCommit(file), 0);
    EXPECT_EQ(ReadWholeFile(path), std::string("1\0"
                                               "2",
                                               3) +
                                       "<s>3<a>b</a>" + big + "4");
    EXPECT_EQ(Listing(), "kavri.xml");
    XmlFree(element);
}

/* A file of several megabytes, written in pieces of every size both ways, holds every byte in
 * order once committed; abandoned, it leaves the old file and no temporary file behind. */
TEST_F(SeltoFileTest, ALargeFileIsWrittenWholeOrNotAtAll) {
    const std::string path = Path("kavri.xml");
    std::string text;
    for (int i = 0; text.size() < (size_t{6} << 20); i++) {
        text += std::to_string(i) + std::string(static_cast<size_t>(i % 1500), 'a' + i % 26);
    }
    for (const bool commit : {true, false}) {
        WriteWholeFile(path, "old");
        SeltoFile *file = SeltoFileOpen(path.c_str());
        ASSERT_NE(file, nullptr);
        for (size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece * 7 % 200003) {
            piece = std::min(piece, text.size() - at);
            if (piece % 2 == 0) {
                SeltoFileWrite(file, text.data() + at, piece);
            } else {
                fwrite(text.data() + at, 1, piece, SeltoFileStream(file));
            }
        }
        if (commit) {
            EXPECT_EQ(SeltoFileCommit(file), 0);
        } else {
            SeltoFileAbandon(file);
        }
        EXPECT_TRUE(ReadWholeFile(path) == (commit ? text : "old"));
        EXPECT_EQ(Listing(), "kavri.xml");
    }
}

TEST_F(SeltoFileTest, TheTemporaryFileLiesBesideTheTargetUntilTheEnd) {
    const std::string path = Path("kavri.xml");
    WriteWholeFile(path, "old");
    for (const bool commit : {false, true}) {
        SeltoFile *file = SeltoFileOpen(path.c_str());
        ASSERT_NE(file, nullptr);
        SeltoFilePuts(file, "new");
        const std::string listing = Listing();
        EXPECT_EQ(listing.size(), std::string("kavri.xml,kavri.xml.XXXXXX").size()) << listing;
        EXPECT_EQ(listing.rfind("kavri.xml,kavri.xml.", 0), 0u) << listing;
        if (commit) {
            EXPECT_EQ(SeltoFileCommit(file), 0);
        } else {
            SeltoFileAbandon(file);
        }
        EXPECT_EQ(ReadWholeFile(path), commit ? "new" : "old");
        EXPECT_EQ(Listing(), "kavri.xml");
    }
    SeltoFileAbandon(nullptr);
}

TEST_F(SeltoFileTest, TemporaryNamesAreTheTargetsWithASuffixThatIsNoWord) {
    const std::string longName(300, 'n');
    const std::string cutName = longName.substr(0, NAME_MAX - 7);
    const struct {
        std::string name, target;
        int temporary;
    } cases[] = {
        {"kavri.xml.Ab12Cd", "kavri.xml", 1},  {"kavri.xml.zzzzz9", "kavri.xml", 1},
        {"kavri.xml.aBCDEF", "kavri.xml", 1},  {cutName + ".Q1w2E3", longName, 1},
        {"kavri.xml.backup", "kavri.xml", 0},  {"kavri.xml.Backup", "kavri.xml", 0},
        {"kavri.xml.BACKUP", "kavri.xml", 0},  {"kavri.xml.Ab12C!", "kavri.xml", 0},
        {"kavri.xml.Ab12Cde", "kavri.xml", 0}, {"kavri.xmlxAb12Cd", "kavri.xml", 0},
        {"other.xml.Ab12Cd", "kavri.xml", 0},  {"kavri.xml", "kavri.xml", 0},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(SeltoFileIsTemporaryName(test.name.c_str(), test.target.c_str()), test.temporary)
            << test.name;
    }
    EXPECT_EQ(SeltoFileIsTemporaryName(nullptr, "kavri.xml"), 0);

    // Every name the stream draws is one the predicate recognises.
    for (int draw = 0; draw < 200; ++draw) {
        SeltoFile *file = SeltoFileOpen(Path("kavri.xml").c_str());
        ASSERT_NE(file, nullptr);
        const std::string listing = Listing();
        EXPECT_EQ(SeltoFileIsTemporaryName(listing.c_str(), "kavri.xml"), 1) << listing;
        SeltoFileAbandon(file);
    }
}

#if defined(__linux__)
/* A name that reads as a word is never created, not even for a moment: a process killed in that
 * moment would leave a file that no clean-up removes. About one draw in sixty reads as a word. */
TEST_F(SeltoFileTest, NoWordNamedFileIsEverCreated) {
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, directory_.c_str(), IN_CREATE), 0);
    std::vector<std::string> created;
    alignas(inotify_event) char events[64 * 1024];
    for (int draw = 0; draw < 1000; ++draw) {
        SeltoFile *file = SeltoFileOpen(Path("kavri.xml").c_str());
        ASSERT_NE(file, nullptr);
        SeltoFileAbandon(file);
        for (ssize_t got; (got = read(watch, events, sizeof events)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto *event = reinterpret_cast<const inotify_event *>(events + at);
                created.emplace_back(event->len > 0 ? event->name : "");
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
    close(watch);
    EXPECT_GE(created.size(), 1000u);
    for (const std::string &name : created) {
        EXPECT_EQ(SeltoFileIsTemporaryName(name.c_str(), "kavri.xml"), 1) << name;
    }
}
#endif

TEST_F(SeltoFileTest, TheNewFileKeepsTheOldPermissions) {
    const std::string path = Path("kept.xml");
    WriteWholeFile(path, "old");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    SeltoFile *file = SeltoFileOpen(path.c_str());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(SeltoFileCommit(file), 0);
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(status.st_size, 0);
}

/* ==== Failures ============================================================================== */

TEST_F(SeltoFileTest, OpenFailuresGiveTheReasonAndChangeNothing) {
    ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    const struct {
        const char *what;
        std::string path;
        int reason;
    } cases[] = {
        {"missing directory", Path("none/kavri.xml"), ENOENT},
        {"directory", Path("dir"), EISDIR},
        {"link loop", Path("loop1"), ELOOP},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(SeltoFileOpen(c.path.c_str()), nullptr) << c.what;
        EXPECT_EQ(errno, c.reason) << c.what << ": " << strerror(errno);
    }
    errno = 0;
    EXPECT_EQ(SeltoFileOpen(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Listing(), "dir,loop1,loop2");
}

/* Run by an unprivileged user: the superuser would be let through by the permission bits. */
TEST_F(SeltoFileTest, ReadOnlyTargetsAndDirectoriesAreRefused) {
    const std::string path = Path("kavri.xml");
    WriteWholeFile(path, "kept");
    const struct {
        const char *what;
        mode_t fileMode;
        mode_t directoryMode;
    } cases[] = {{"read-only file", 0444, 0755}, {"read-only directory", 0666, 0555}};
    for (const auto &c : cases) {
        ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
        ASSERT_EQ(chmod(directory_.c_str(), c.directoryMode), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
                _exit(2);
            }
            errno = 0;
            const bool refused = SeltoFileOpen(path.c_str()) == nullptr && errno == EACCES;
            _exit(refused ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
        chmod(directory_.c_str(), 0700);
        EXPECT_EQ(ReadWholeFile(path), "kept") << c.what;
        EXPECT_EQ(Listing(), "kavri.xml") << c.what;
    }
}

/* Within the first stretch written, and after stretches already handed to the disk. */
TEST_F(SeltoFileTest, AFailedWriteFailsTheCommitWithItsReason) {
    const std::string path = Path("kavri.xml");
    const struct {
        size_t bytes;
        rlim_t limit;
        size_t piece; /* the text is written in pieces of this size */
    } cases[] = {
        {100000, 1000, 100000},
        {3 << 20, 3 << 19, 3 << 20},
        // Past the first megabytes the writes are made on a thread of the stream's own: its
        // failure comes back all the same.
        {8 << 20, 5 << 20, 1000},
    };
    for (const auto &c : cases) {
        WriteWholeFile(path, "kept");
        const std::string text(c.bytes, 'x');
        int reason = 0;
        {
            FileSizeLimit limit(c.limit);
            SeltoFile *file = SeltoFileOpen(path.c_str());
            ASSERT_NE(file, nullptr);
            for (size_t at = 0; at < text.size(); at += c.piece) {
                SeltoFileWrite(file, text.data() + at, std::min(c.piece, text.size() - at));
            }
            reason = SeltoFileCommit(file);
            EXPECT_EQ(errno, reason);
        }
        EXPECT_EQ(reason, EFBIG) << strerror(reason);
        EXPECT_EQ(ReadWholeFile(path), "kept");
        EXPECT_EQ(Listing(), "kavri.xml");
    }
}

/* A device is written in place: its write errors come back from the commit all the same. */
TEST(SeltoFileDevice, DevicesAreWrittenInPlace) {
    const struct {
        const char *device;
        int reason;
    } cases[] = {{"/dev/null", 0}, {"/dev/full", ENOSPC}};
    for (const auto &c : cases) {
        if (access(c.device, W_OK) != 0) {
            continue;
        }
        SeltoFile *file = SeltoFileOpen(c.device);
        ASSERT_NE(file, nullptr) << c.device;
        SeltoFilePuts(file, "bytes");
        EXPECT_EQ(SeltoFileCommit(file), c.reason) << c.device;
    }
}
