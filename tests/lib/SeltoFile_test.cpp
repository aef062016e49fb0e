/*
 * SeltoFile_test.cpp: the durable output stream: what reaches the target and in which order, that
 * nothing reaches it before the commit or after an abandon, the errno values of the failures and
 * the temporary files they leave behind (none), the names those files take, the file that a path
 * through links resolves to, and the syncs of the file and of its directory.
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
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XmlNode.h"

/* The syncs are watched where this program's fsync can stand in for the C library's: not under
 * the sanitizers, whose run-time libraries may want it for themselves. */
#if defined(__linux__) && !defined(TEST_SUPPORT_SANITIZED)
#define SELTOFILE_TEST_WATCHES_SYNCS 1
/* What each fsync call was given, in order: the device and inode, and whether a directory. */
struct SeltoFileSynced {
    dev_t device;
    ino_t inode;
    bool directory;
};
std::vector<SeltoFileSynced> *seltoFileSyncs = nullptr;

extern "C" int fsync(int descriptor) {
    struct stat status;
    if (seltoFileSyncs != nullptr && fstat(descriptor, &status) == 0) {
        seltoFileSyncs->push_back({status.st_dev, status.st_ino, S_ISDIR(status.st_mode)});
    }
    return static_cast<int>(syscall(SYS_fsync, descriptor));
}
#else
#define SELTOFILE_TEST_WATCHES_SYNCS 0
#endif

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
        EXPECT_EQ(listing.size(), std::string(".kavri.xml.tmp-XXXXXX,kavri.xml").size()) << listing;
        EXPECT_EQ(listing.rfind(".kavri.xml.tmp-", 0), 0u) << listing;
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

/* The mark is what a clean-up goes by: the names people give copies (a date, "bak001", "v2copy",
 * and the unmarked names of earlier versions' temporary files) never carry it. */
TEST_F(SeltoFileTest, TemporaryNamesCarryAMarkNobodyTypes) {
    const std::string longName(300, 'n');
    const std::string cutName = longName.substr(0, NAME_MAX - 12);
    const struct {
        std::string name, target;
        int temporary;
    } cases[] = {
        {".kavri.xml.tmp-Ab12Cd", "kavri.xml", 1},
        {".kavri.xml.tmp-zzzzz9", "kavri.xml", 1},
        {".kavri.xml.tmp-backup", "kavri.xml", 1},
        {"." + cutName + ".tmp-Q1w2E3", longName, 1},
        {"." + longName.substr(0, NAME_MAX - 11) + ".tmp-Q1w2E3", longName, 0},
        {".kavri.xml.tmp-Ab12C!", "kavri.xml", 0},
        {".kavri.xml.tmp-Ab12Cde", "kavri.xml", 0},
        {".kavri.xml.tmp-Ab12C", "kavri.xml", 0},
        {".kavri.xml.tmpxAb12Cd", "kavri.xml", 0},
        {"kavri.xml.tmp-Ab12Cd", "kavri.xml", 0},
        {".other.xml.tmp-Ab12Cd", "kavri.xml", 0},
        {"..kavri.xml.tmp-Ab12Cd", ".kavri.xml", 1},
        {"kavri.xml.Ab12Cd", "kavri.xml", 0},
        {"kavri.xml.260104", "kavri.xml", 0},
        {"kavri.xml.bak001", "kavri.xml", 0},
        {"kavri.xml.v2copy", "kavri.xml", 0},
        {"kavri.xml.orig00", "kavri.xml", 0},
        {"kavri.xml.Old001", "kavri.xml", 0},
        {"kavri.xml.old001", "kavri.xml", 0},
        {"kavri.xml.2024v1", "kavri.xml", 0},
        {"kavri.xml", "kavri.xml", 0},
        {".kavri.xml", "kavri.xml", 0},
    };
    for (const auto &test : cases) {
        EXPECT_EQ(SeltoFileIsTemporaryName(test.name.c_str(), test.target.c_str()), test.temporary)
            << test.name;
    }
    EXPECT_EQ(SeltoFileIsTemporaryName(nullptr, "kavri.xml"), 0);
    EXPECT_EQ(SeltoFileIsTemporaryName(".kavri.xml.tmp-Ab12Cd", nullptr), 0);

    // Every name the stream draws is one the predicate recognises, the long name's too.
    for (const std::string &target : {std::string("kavri.xml"), longName.substr(0, NAME_MAX)}) {
        for (int draw = 0; draw < 200; ++draw) {
            SeltoFile *file = SeltoFileOpen(Path(target).c_str());
            ASSERT_NE(file, nullptr) << strerror(errno);
            const std::string listing = Listing();
            EXPECT_EQ(SeltoFileIsTemporaryName(listing.c_str(), target.c_str()), 1) << listing;
            SeltoFileAbandon(file);
        }
    }
}

#if defined(__linux__)
/* No file without the mark is created, not even for a moment: a process killed in that moment
 * would leave a file that no clean-up removes. */
TEST_F(SeltoFileTest, EveryFileCreatedCarriesTheMark) {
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

/* ==== The file a path names ================================================================= */

TEST_F(SeltoFileTest, PathsThroughLinksResolveToTheRealFile) {
    ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
    WriteWholeFile(Path("real/kavri.xml"), "memory");
    ASSERT_EQ(symlink("real/kavri.xml", Path("relative").c_str()), 0);
    ASSERT_EQ(symlink(Path("real/kavri.xml").c_str(), Path("absolute").c_str()), 0);
    ASSERT_EQ(symlink("relative", Path("chain").c_str()), 0);
    ASSERT_EQ(symlink("real", Path("folder").c_str()), 0);
    ASSERT_EQ(symlink("../relative", Path("real/up").c_str()), 0);
    ASSERT_EQ(symlink("real/absent.xml", Path("dangling").c_str()), 0);
    char *canonical = realpath(directory_.c_str(), nullptr);
    ASSERT_NE(canonical, nullptr);
    const std::string top = canonical;
    free(canonical);
    const std::string real = top + "/real/kavri.xml";
    const struct {
        std::string path, target;
    } cases[] = {
        {Path("real/kavri.xml"), real},
        {Path("relative"), real},
        {Path("absolute"), real},
        {Path("chain"), real},
        {Path("folder/kavri.xml"), real},
        {Path("folder/../real/./kavri.xml"), real},
        {Path("real/up"), real},
        // A dangling link names the file to be made, which a link keeps pointing at.
        {Path("dangling"), top + "/real/absent.xml"},
        {Path("new.xml"), top + "/new.xml"},
    };
    for (const auto &test : cases) {
        char *target = SeltoFileTargetPath(test.path.c_str());
        ASSERT_NE(target, nullptr) << test.path << ": " << strerror(errno);
        EXPECT_EQ(std::string(target), test.target) << test.path;
        free(target);
    }
    // In the working directory, and at the root.
    char *working = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(Path("real").c_str()), 0);
    char *here = SeltoFileTargetPath("kavri.xml");
    EXPECT_EQ(chdir(working), 0);
    free(working);
    ASSERT_NE(here, nullptr);
    EXPECT_EQ(std::string(here), real);
    free(here);
    char *root = SeltoFileTargetPath("/selto-no-such-file");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root, "/selto-no-such-file");
    free(root);
}

/* A file reached through a link is replaced where it lies: the link stays a link and its
 * temporary file is made beside the real file. */
TEST_F(SeltoFileTest, ALinkedFileIsReplacedWhereItLies) {
    ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
    WriteWholeFile(Path("real/kavri.xml"), "old");
    ASSERT_EQ(symlink("real/kavri.xml", Path("kavri.xml").c_str()), 0);
    SeltoFile *file = SeltoFileOpen(Path("kavri.xml").c_str());
    ASSERT_NE(file, nullptr);
    SeltoFilePuts(file, "new");
    EXPECT_EQ(Listing(), "kavri.xml,real");
    DIR *inside = opendir(Path("real").c_str());
    ASSERT_NE(inside, nullptr);
    int temporaries = 0;
    while (const dirent *entry = readdir(inside)) {
        temporaries += SeltoFileIsTemporaryName(entry->d_name, "kavri.xml");
    }
    closedir(inside);
    EXPECT_EQ(temporaries, 1);
    EXPECT_EQ(SeltoFileCommit(file), 0);
    struct stat status;
    ASSERT_EQ(lstat(Path("kavri.xml").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    EXPECT_EQ(ReadWholeFile(Path("real/kavri.xml")), "new");
    EXPECT_EQ(Listing(), "kavri.xml,real");
}

/* The file is synced before its rename and its directory after it, so that a power cut leaves
 * the old file or the whole new one, and never undoes a commit that returned. */
TEST_F(SeltoFileTest, TheFileAndThenItsDirectoryAreSynced) {
    if (!SELTOFILE_TEST_WATCHES_SYNCS) {
        GTEST_SKIP() << "the syncs are not watched under the sanitizers";
    }
#if SELTOFILE_TEST_WATCHES_SYNCS
    ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real/kavri.xml", Path("kavri.xml").c_str()), 0);
    std::vector<SeltoFileSynced> syncs;
    SeltoFile *file = SeltoFileOpen(Path("kavri.xml").c_str());
    ASSERT_NE(file, nullptr);
    SeltoFilePuts(file, "new");
    seltoFileSyncs = &syncs;
    const int committed = SeltoFileCommit(file);
    seltoFileSyncs = nullptr;
    EXPECT_EQ(committed, 0);
    struct stat written, folder;
    ASSERT_EQ(stat(Path("real/kavri.xml").c_str(), &written), 0);
    ASSERT_EQ(stat(Path("real").c_str(), &folder), 0);
    ASSERT_EQ(syncs.size(), 2u);
    EXPECT_FALSE(syncs[0].directory);
    EXPECT_EQ(syncs[0].inode, written.st_ino);
    EXPECT_TRUE(syncs[1].directory);
    EXPECT_EQ(syncs[1].device, folder.st_dev);
    EXPECT_EQ(syncs[1].inode, folder.st_ino);
#endif
}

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

/* The path is resolved first, so both refuse the same paths for the same reasons. */
TEST_F(SeltoFileTest, OpenFailuresGiveTheReasonAndChangeNothing) {
    ASSERT_EQ(symlink("loop2", Path("loop1").c_str()), 0);
    ASSERT_EQ(symlink("loop1", Path("loop2").c_str()), 0);
    ASSERT_EQ(mkdir(Path("dir").c_str(), 0700), 0);
    WriteWholeFile(Path("plain"), "a file");
    ASSERT_EQ(symlink("plain/kavri.xml", Path("through").c_str()), 0);
    const struct {
        const char *what;
        std::string path;
        int reason;
        bool resolves; /* SeltoFileTargetPath names a file all the same */
    } cases[] = {
        {"missing directory", Path("none/kavri.xml"), ENOENT, false},
        {"directory", Path("dir"), EISDIR, true},
        {"link loop", Path("loop1"), ELOOP, false},
        {"empty path", "", ENOENT, false},
        {"through a file", Path("plain/kavri.xml"), ENOTDIR, false},
        {"link through a file", Path("through"), ENOTDIR, false},
        {"trailing slash", directory_ + "/", EISDIR, false},
        {"dot", directory_ + "/.", EISDIR, false},
        {"dot dot", directory_ + "/..", EISDIR, false},
    };
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(SeltoFileOpen(c.path.c_str()), nullptr) << c.what;
        EXPECT_EQ(errno, c.reason) << c.what << ": " << strerror(errno);
        errno = 0;
        char *target = SeltoFileTargetPath(c.path.c_str());
        EXPECT_EQ(target != nullptr, c.resolves) << c.what;
        if (!c.resolves) {
            EXPECT_EQ(errno, c.reason) << c.what << ": " << strerror(errno);
        }
        free(target);
    }
    errno = 0;
    EXPECT_EQ(SeltoFileOpen(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(SeltoFileTargetPath(nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(Listing(), "dir,loop1,loop2,plain,through");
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
