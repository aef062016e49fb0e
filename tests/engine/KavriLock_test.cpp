/*
 * Tests of the memory's lock: one holder at a time, named in the refusal by its program and
 * process (lock files of earlier versions, with a pid alone, still read); stale lock files taken
 * over; lock files that are links, have other hard links, belong to another user or hold other
 * data refused untouched; one lock for every name of a memory; the removal of the temporary files
 * of killed saves, and only of those.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "kavriPrivate.h"

namespace {

class KavriLockTest : public testing::Test {
  protected:
    void SetUp() override {
        directory = MakeTempDirectory("kavri_lock_");
        ASSERT_FALSE(directory.empty());
        char *canonical = realpath(directory.c_str(), nullptr);
        ASSERT_NE(canonical, nullptr);
        real = canonical;
        free(canonical);
        memoryFile = directory + "/kavri.xml";
        lockFile = memoryFile + ".lock";
    }
    void TearDown() override {
        KavriSetProgramName(nullptr);
        chmod(directory.c_str(), 0700);
        ASSERT_EQ(RemoveDirectoryTree(directory), 0);
    }
    std::string Path(const std::string &name) const { return directory + "/" + name; }
    bool Exists(const std::string &path) const {
        struct stat status;
        return lstat(path.c_str(), &status) == 0;
    }
    /* KavriLockAcquire of `path`; null with the refusal in `refusal`. */
    KavriLock *Acquire(const std::string &path, int options = 0) {
        char *message = nullptr;
        KavriLock *lock = KavriLockAcquire(path.c_str(), &message, options);
        EXPECT_TRUE((lock == nullptr) == (message != nullptr));
        refusal = message != nullptr ? message : "";
        free(message);
        return lock;
    }

    std::string directory;
    std::string real; /* the directory's canonical path */
    std::string memoryFile;
    std::string lockFile;
    std::string refusal;
};

/* A lock on `path` held by this process through a descriptor of its own, as another process
 * would hold it (flock locks belong to the open file). */
class OtherHolder {
  public:
    explicit OtherHolder(const std::string &path) {
        descriptor_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(descriptor_, 0);
        EXPECT_EQ(flock(descriptor_, LOCK_EX | LOCK_NB), 0);
    }
    ~OtherHolder() { close(descriptor_); }
    OtherHolder(const OtherHolder &) = delete;
    OtherHolder &operator=(const OtherHolder &) = delete;

  private:
    int descriptor_ = -1;
};

/* ==== One holder at a time ================================================================== */

TEST_F(KavriLockTest, LockIsExclusiveNamesItsHolderAndGoesAway) {
    const std::string pid = std::to_string(getpid());
    KavriSetProgramName("kavri-mem");
    KavriLock *lock = Acquire(memoryFile);
    ASSERT_NE(lock, nullptr) << refusal;
    EXPECT_EQ(ReadWholeFile(lockFile), pid + " kavri-mem\n");
    EXPECT_EQ(std::string(KavriLockMemoryPath(lock)), real + "/kavri.xml");

    EXPECT_EQ(Acquire(memoryFile), nullptr);
    EXPECT_EQ(refusal, memoryFile + " is in use by another kavri-mem (process " + pid + ")");
    KavriSetProgramName("kavri");
    EXPECT_EQ(Acquire(memoryFile), nullptr);
    EXPECT_EQ(refusal, memoryFile + " is in use by kavri-mem (process " + pid + ")");

    KavriLockRelease(lock);
    EXPECT_FALSE(Exists(lockFile));
    lock = Acquire(memoryFile);
    EXPECT_NE(lock, nullptr);
    EXPECT_EQ(ReadWholeFile(lockFile), pid + " kavri\n");
    KavriLockRelease(lock);
    KavriLockRelease(nullptr);

    EXPECT_EQ(Acquire(Path("missing/kavri.xml")), nullptr);
    EXPECT_EQ(refusal, Path("missing/kavri.xml") + ": No such file or directory");
}

struct HolderCase {
    std::string text;   /* the lock file of the run that holds it */
    std::string holder; /* what the refusal says after "is in use by " */
};

/* What the refusal reads from the holder's file, the files of earlier versions included. */
TEST_F(KavriLockTest, TheRefusalNamesTheHolderFromItsFile) {
    const HolderCase cases[] = {
        {"4242 kavri-serve\n", "kavri-serve (process 4242)"},
        {"4242 kavri-mem\n", "kavri-mem (process 4242)"},
        {"4242 kavri\n", "another kavri (process 4242)"},
        {"4242\n", "another kavri (process 4242)"}, // written by earlier versions
        {"4242", "another kavri (process 4242)"},
        {"", "another kavri"}, // the holder has not written it yet
        {"4242 two words\n", "another kavri"},
        {"4242 kavri\x1b[2J\n", "another kavri"},
        {"not a pid\n", "another kavri"},
    };
    for (const HolderCase &test : cases) {
        SCOPED_TRACE(test.text);
        WriteWholeFile(lockFile, test.text);
        OtherHolder holder(lockFile);
        for (const int options : {0, KavriLockLookOnly}) {
            EXPECT_EQ(Acquire(memoryFile, options), nullptr);
            EXPECT_EQ(refusal, memoryFile + " is in use by " + test.holder);
            EXPECT_EQ(ReadWholeFile(lockFile), test.text);
        }
    }
}

/* A lock file that nobody holds was left by a run killed before it could remove it: taken over
 * as the lock, whichever version wrote it. */
TEST_F(KavriLockTest, StaleLockFilesAreTakenOver) {
    WriteWholeFile(memoryFile, "memory");
    for (const std::string text : {"4242\n", "4242 kavri-mem\n", "", "4242"}) {
        SCOPED_TRACE(text);
        WriteWholeFile(lockFile, text);
        KavriLock *lock = Acquire(memoryFile);
        ASSERT_NE(lock, nullptr) << refusal;
        EXPECT_EQ(ReadWholeFile(lockFile), std::to_string(getpid()) + " kavri\n");
        KavriLockRelease(lock);
        EXPECT_FALSE(Exists(lockFile));
        EXPECT_EQ(ReadWholeFile(memoryFile), "memory");
    }
}

/* A run that writes nothing only looks: no lock file is made, and a stale one stays as it was,
 * the same file with the same text and time. */
TEST_F(KavriLockTest, ALookCreatesWritesAndRemovesNothing) {
    KavriLock *look = Acquire(memoryFile, KavriLockLookOnly);
    ASSERT_NE(look, nullptr) << refusal;
    EXPECT_EQ(std::string(KavriLockMemoryPath(look)), real + "/kavri.xml");
    EXPECT_FALSE(Exists(lockFile));
    KavriLock *lock = Acquire(memoryFile);
    EXPECT_NE(lock, nullptr) << "a look holds nothing: " << refusal;
    KavriLockRelease(lock);
    KavriLockRelease(look);
    EXPECT_FALSE(Exists(lockFile));

    WriteWholeFile(lockFile, "4242 kavri\n");
    struct stat before;
    ASSERT_EQ(lstat(lockFile.c_str(), &before), 0);
    look = Acquire(memoryFile, KavriLockLookOnly);
    ASSERT_NE(look, nullptr) << refusal;
    KavriLockRelease(look);
    struct stat after;
    ASSERT_EQ(lstat(lockFile.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(ReadWholeFile(lockFile), "4242 kavri\n");
}

/* ==== Lock files this run may not write ===================================================== */

struct UnfitCase {
    const char *what;
    std::function<void(const std::string &lockFile)> make;
    std::string reason; /* after "<lock file>: " */
};

/* Nothing is written, truncated or created: not the memory, not the file a link names, not the
 * name a dangling link names. */
TEST_F(KavriLockTest, LockFilesThatAreNotPlainFilesOfOursAreRefusedUntouched) {
    const std::string memory = "<kavri><name>KAVRI</name><mem></mem></kavri>\n";
    const std::string victim = Path("victim.txt");
    const UnfitCase cases[] = {
        {"link to the memory",
         [](const std::string &lock) { EXPECT_EQ(symlink("kavri.xml", lock.c_str()), 0); },
         "is a symbolic link, not a lock file"},
        {"hard link to the memory",
         [&](const std::string &lock) { EXPECT_EQ(link(memoryFile.c_str(), lock.c_str()), 0); },
         "has other hard links, not a lock file"},
        {"link to another file",
         [](const std::string &lock) { EXPECT_EQ(symlink("victim.txt", lock.c_str()), 0); },
         "is a symbolic link, not a lock file"},
        {"hard link to another file",
         [&](const std::string &lock) { EXPECT_EQ(link(victim.c_str(), lock.c_str()), 0); },
         "has other hard links, not a lock file"},
        {"dangling link",
         [](const std::string &lock) { EXPECT_EQ(symlink("created.txt", lock.c_str()), 0); },
         "is a symbolic link, not a lock file"},
        {"directory", [](const std::string &lock) { EXPECT_EQ(mkdir(lock.c_str(), 0700), 0); },
         "is not a regular file, not a lock file"},
        {"FIFO", [](const std::string &lock) { EXPECT_EQ(mkfifo(lock.c_str(), 0600), 0); },
         "is not a regular file, not a lock file"},
        {"somebody's notes",
         [](const std::string &lock) { WriteWholeFile(lock, "call Ann at 5\n"); },
         "holds something other than a lock's process id, not a lock file"},
        {"a memory under the lock's name",
         [&](const std::string &lock) { WriteWholeFile(lock, memory); },
         "holds something other than a lock's process id, not a lock file"},
        {"a long run of digits",
         [](const std::string &lock) { WriteWholeFile(lock, std::string(300, '7') + "\n"); },
         "holds something other than a lock's process id, not a lock file"},
    };
    for (const UnfitCase &test : cases) {
        SCOPED_TRACE(test.what);
        WriteWholeFile(memoryFile, memory);
        WriteWholeFile(victim, "victim");
        test.make(lockFile);
        struct stat before;
        ASSERT_EQ(lstat(lockFile.c_str(), &before), 0);
        const std::string lockText = S_ISREG(before.st_mode) ? ReadWholeFile(lockFile) : "";
        for (const int options : {KavriLockLookOnly, 0}) {
            EXPECT_EQ(Acquire(memoryFile, options), nullptr);
            EXPECT_EQ(refusal, lockFile + ": " + test.reason);
        }
        EXPECT_EQ(ReadWholeFile(memoryFile), memory);
        EXPECT_EQ(ReadWholeFile(victim), "victim");
        EXPECT_FALSE(Exists(Path("created.txt")));
        struct stat after;
        ASSERT_EQ(lstat(lockFile.c_str(), &after), 0) << "the refused file stays";
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(ReadWholeFile(lockFile), lockText);
        }
        std::filesystem::remove_all(lockFile);
    }
}

/* Another user's file is not this run's to write, even where the permission bits would let it. */
TEST_F(KavriLockTest, ALockFileOfAnotherUserIsRefused) {
    WriteWholeFile(lockFile, "4242\n");
    ASSERT_EQ(chmod(lockFile.c_str(), 0666), 0);
    if (geteuid() != 0) {
        GTEST_SKIP() << "only the superuser can give a file to another user";
    }
    ASSERT_EQ(chown(lockFile.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Acquire(memoryFile), nullptr);
    EXPECT_EQ(refusal, lockFile + ": belongs to another user, not a lock file of this user");
    EXPECT_EQ(ReadWholeFile(lockFile), "4242\n");
}

/* Run by an unprivileged user: the superuser would be let through by the permission bits. */
TEST_F(KavriLockTest, AReadOnlyDirectoryIsReportedAsOne) {
    WriteWholeFile(memoryFile, "memory");
    ASSERT_EQ(chmod(memoryFile.c_str(), 0644), 0);
    ASSERT_EQ(chmod(directory.c_str(), 0555), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeEnds[0]);
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
        }
        char *message = nullptr;
        const bool refused = KavriLockAcquire(memoryFile.c_str(), &message) == nullptr;
        const std::string text = message != nullptr ? message : "";
        [[maybe_unused]] const ssize_t written = write(pipeEnds[1], text.data(), text.size());
        // A run that writes nothing needs no lock file there.
        KavriLock *look = KavriLockAcquire(memoryFile.c_str(), nullptr, KavriLockLookOnly);
        const bool looked = look != nullptr;
        KavriLockRelease(look);
        _exit(!refused ? 1 : !looked ? 3 : 0);
    }
    close(pipeEnds[1]);
    std::string text;
    char piece[256];
    for (ssize_t got; (got = read(pipeEnds[0], piece, sizeof piece)) > 0;) {
        text.append(piece, static_cast<size_t>(got));
    }
    close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(text, lockFile + ": Permission denied; the directory must be writable for " +
                        memoryFile + " to be saved");
    EXPECT_FALSE(Exists(lockFile));
}

/* ==== One lock per memory =================================================================== */

TEST_F(KavriLockTest, EveryNameOfAMemoryHasOneLockBesideTheRealFile) {
    ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
    WriteWholeFile(Path("real/kavri.xml"), "memory");
    ASSERT_EQ(symlink("real/kavri.xml", memoryFile.c_str()), 0);
    ASSERT_EQ(symlink("real", Path("folder").c_str()), 0);
    WriteWholeFile(Path("real/.kavri.xml.tmp-Ab12Cd"), "<kavri><na");
    WriteWholeFile(Path(".kavri.xml.tmp-Ab12Cd"), "beside the link: not the memory's");

    KavriLock *lock = Acquire(memoryFile);
    ASSERT_NE(lock, nullptr) << refusal;
    EXPECT_EQ(std::string(KavriLockMemoryPath(lock)), real + "/real/kavri.xml");
    EXPECT_FALSE(Exists(lockFile));
    EXPECT_TRUE(Exists(Path("real/kavri.xml.lock")));
    EXPECT_FALSE(Exists(Path("real/.kavri.xml.tmp-Ab12Cd")));
    EXPECT_TRUE(Exists(Path(".kavri.xml.tmp-Ab12Cd")));
    for (const std::string &other :
         {Path("real/kavri.xml"), Path("folder/kavri.xml"), Path("folder/../real/kavri.xml")}) {
        EXPECT_EQ(Acquire(other), nullptr) << other;
        EXPECT_EQ(refusal,
                  other + " is in use by another kavri (process " + std::to_string(getpid()) + ")");
    }
    KavriLockRelease(lock);
    EXPECT_FALSE(Exists(Path("real/kavri.xml.lock")));

    // Refusals about the lock file name it where it lies.
    ASSERT_EQ(symlink("kavri.xml", Path("real/kavri.xml.lock").c_str()), 0);
    EXPECT_EQ(Acquire(memoryFile), nullptr);
    EXPECT_EQ(refusal, real + "/real/kavri.xml.lock: is a symbolic link, not a lock file");
    EXPECT_EQ(ReadWholeFile(Path("real/kavri.xml")), "memory");
}

/* The memory a dangling link names is the file to be made: locked beside it. */
TEST_F(KavriLockTest, ADanglingLinkLocksTheFileItNames) {
    ASSERT_EQ(mkdir(Path("real").c_str(), 0700), 0);
    ASSERT_EQ(symlink("real/kavri.xml", memoryFile.c_str()), 0);
    KavriLock *lock = Acquire(memoryFile);
    ASSERT_NE(lock, nullptr) << refusal;
    EXPECT_TRUE(Exists(Path("real/kavri.xml.lock")));
    EXPECT_FALSE(Exists(Path("real/kavri.xml")));
    KavriLockRelease(lock);

    ASSERT_EQ(symlink("gone/kavri.xml", Path("nowhere.xml").c_str()), 0);
    EXPECT_EQ(Acquire(Path("nowhere.xml")), nullptr);
    EXPECT_EQ(refusal, Path("nowhere.xml") + ": No such file or directory");
}

/* ==== The temporary files of killed saves =================================================== */

TEST_F(KavriLockTest, LockRemovesOnlyTheTemporaryFilesOfKilledSaves) {
    const std::vector<std::string> removed = {".kavri.xml.tmp-Ab12Cd", ".kavri.xml.tmp-zzzzz9",
                                              ".kavri.xml.tmp-backup"};
    // Copies people make, and the unmarked temporary names of earlier versions, which a person
    // may have typed too.
    const std::vector<std::string> kept = {"kavri.xml",
                                           "kavri.xml.old",
                                           "kavri.xml.260104",
                                           "kavri.xml.bak001",
                                           "kavri.xml.v2copy",
                                           "kavri.xml.orig00",
                                           "kavri.xml.Old001",
                                           "kavri.xml.old001",
                                           "kavri.xml.2024v1",
                                           "kavri.xml.Ab12Cd",
                                           "kavri.xml.backup",
                                           ".kavri.xml.tmp-Ab12C!",
                                           ".other.xml.tmp-Ab12Cd",
                                           "kavri.xml.tmp-Ab12Cd",
                                           ".kavri.xml.tmp-Ab12Cde"};
    for (const bool keepTemporaries : {true, false}) {
        SCOPED_TRACE(keepTemporaries ? "kept on request" : "removed");
        for (const std::string &name : removed) {
            WriteWholeFile(Path(name), "<kavri><na");
        }
        for (const std::string &name : kept) {
            WriteWholeFile(Path(name), "kept");
        }
        ASSERT_EQ(mkdir(Path(".kavri.xml.tmp-Dir123").c_str(), 0700), 0);
        ASSERT_EQ(symlink("kavri.xml", Path(".kavri.xml.tmp-Link12").c_str()), 0);

        KavriLock *lock = Acquire(memoryFile, keepTemporaries ? KavriLockLookOnly : 0);
        ASSERT_NE(lock, nullptr) << refusal;
        for (const std::string &name : removed) {
            EXPECT_EQ(Exists(Path(name)), keepTemporaries) << name;
        }
        for (const std::string &name : kept) {
            EXPECT_EQ(ReadWholeFile(Path(name)), "kept") << name;
        }
        EXPECT_TRUE(Exists(Path(".kavri.xml.tmp-Dir123")));
        EXPECT_TRUE(Exists(Path(".kavri.xml.tmp-Link12")));
        KavriLockRelease(lock);
        rmdir(Path(".kavri.xml.tmp-Dir123").c_str());
        unlink(Path(".kavri.xml.tmp-Link12").c_str());
    }
}

} // namespace
