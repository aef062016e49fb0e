// Error records, the default action, the free list and the registered actions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "Buffer.h"
#include "Except.h"
#include "ExceptRecorder.h"
#include "TestSupport.h"
#include "SeltoKernel.h"
#include "SeltoKernelPrivate.h"

namespace {

// Records the action that ran for each report, with the state seen from inside the action.
struct ActionLog {
    // Gains one letter per run, so "cb" also gives the order of the actions and "" means that none
    // ran.
    std::string ran;
    bool recordWasNewest = false;
    bool flagWasRaised = false;
};
// Actions are plain function pointers and carry no data of their own, so they leave their findings
// here. SetUp clears it.
ActionLog actionLog;

// The letters add up over several reports, but both flags are overwritten and describe the latest
// run only.
void logAs(const char *name, Exception *d1) {
    actionLog.ran += name;
    actionLog.recordWasNewest = ExceptLast == d1;
    actionLog.flagWasRaised = ExceptHasBeenSet() == 1;
}
void actionA(Exception *d1) {
    logAs("a", d1);
}
void actionB(Exception *d1) {
    logAs("b", d1);
}
void actionC(Exception *d1) {
    logAs("c", d1);
}

// Starts every test with an empty chain and free list and the default global action.
class ExceptTest : public testing::Test {
  protected:
    // The order matters: ExceptReset moves the chain to the free list, and ExceptGarbage then
    // releases that list. Actions registered for modules and codes are not cleared here, so tests
    // register under module names of their own.
    void SetUp() override {
        ExceptReset();
        ExceptGarbage();
        ExceptResetGlobal();
        ExceptionCommand = nullptr;
        actionLog = {};
    }
    // Puts the default action back for later tests. Records of this test go to the free list and
    // stay there until the next SetUp releases them.
    void TearDown() override {
        ExceptionCommand = nullptr;
        ExceptResetGlobal();
        ExceptReset();
    }
};

// Returns what ExceptPrint writes to stderr, which is the empty string for an empty chain.
std::string printedChain() {
    return CapturedStderr([] { ExceptPrint(); });
}

} // namespace

// Must run in a fresh process: a global action set before anything else of the unit survives the
// initialisation that the first report runs.
TEST(ExceptFirstUse, GlobalActionSetBeforeAnythingElseIsInForceAtFirstReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The exit code tells the outcomes apart: 7 if the action set here ran, 0 if the report
    // returned, and 1 if the default action took over.
    EXPECT_EXIT(
        {
            ExceptOnGlobal([](Exception *) { _exit(7); });
            ExceptSetError("Buffer", "MA", "memory allocation failed", "", "", 2);
            _exit(0);
        },
        testing::ExitedWithCode(7), "");
}

TEST_F(ExceptTest, LevelZeroIsSilentButRecordedAndRaisesTheFlag) {
    EXPECT_EQ(ExceptHasBeenSet(), 0);
    testing::internal::CaptureStderr();
    ExceptSetError("Buffer", "MA", "memory allocation failed", "", "", 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ExceptHasBeenSet(), 1);
    ASSERT_NE(ExceptLast, nullptr);
    EXPECT_STREQ(ExceptLast->module, "Buffer");
    EXPECT_EQ(ExceptLast->level, 0);
    // The printed chain has a space on both sides of the first colon, while the line of the
    // default action reads "Buffer: MA". The two formats are not interchangeable.
    EXPECT_EQ(printedChain(), "\n*** Buffer : MA : memory allocation failed   \n");
}

TEST_F(ExceptTest, DefaultActionPrintsTheLineAndExitsWithStatusOne) {
    EXPECT_EXIT(ExceptSetError("XmlParser", "SY", "Empty tag", "", "", 2),
                testing::ExitedWithCode(1), "^\n\\*\\*\\* XmlParser: SY : Empty tag   \n$");
    // The first piece ends in a space of its own and another separates the pieces, hence the two
    // spaces before out.xml.
    EXPECT_EXIT(ExceptSetError("XmlSaveToFile", "NF", "file ", "out.xml", "not fit", 3),
                testing::ExitedWithCode(1),
                "^\n\\*\\*\\* XmlSaveToFile: NF : file  out.xml not fit \n$");
}

TEST_F(ExceptTest, DefaultActionShowsTheCommandNameWhenSet) {
    // The child inherits this setting. The module name then moves into parentheses behind the
    // command name.
    ExceptionCommand = "kavri";
    EXPECT_EXIT(ExceptSetError("XmlParser", "SY", "Empty tag", "", "", 2),
                testing::ExitedWithCode(1),
                "^\n\\*\\*\\* kavri \\(XmlParser\\): SY : Empty tag   \n$");
}

TEST_F(ExceptTest, CreateFillsTheFieldsAndLinksNewestFirst) {
    Exception *older = ExceptionCreate("M1", "SY", "b1", "p1", "e1", 2);
    Exception *newer = ExceptionCreate5("M2", "IE", "b2", "p2", "e2", "x4", "x5", 3);
    EXPECT_EQ(ExceptLast, newer);
    EXPECT_EQ(newer->prev, older);
    EXPECT_EQ(older->prev, nullptr);
    EXPECT_STREQ(newer->module, "M2");
    EXPECT_STREQ(newer->code, "IE");
    EXPECT_STREQ(newer->messBegin, "b2");
    EXPECT_STREQ(newer->messParam, "p2");
    EXPECT_STREQ(newer->messEnd, "e2");
    EXPECT_EQ(newer->level, 3);
    // Only reporting raises the flag, which is why other tests here set ExceptFlagHasBeenSet by
    // hand.
    EXPECT_EQ(ExceptHasBeenSet(), 0) << "creating a record raises no flag";
}

TEST_F(ExceptTest, PrintListsEveryLevelNewestFirst) {
    EXPECT_EQ(printedChain(), "");
    // Level 0 keeps a report from printing a line when it is made, but the record still appears
    // when the chain is printed.
    ExceptionCreate("Buffer", "MA", "memory allocation failed", "", "", 0);
    ExceptionCreate("XmlSaveToFile", "NF", "file ", "a.xml", "not fit", 2);
    EXPECT_EQ(printedChain(), "\n*** XmlSaveToFile : NF : file  a.xml not fit \n"
                              "\n*** Buffer : MA : memory allocation failed   \n");
}

TEST_F(ExceptTest, SetError5RecordsAndPrintsOnlyTheFirstThreePieces) {
    {
        // The block ends the recorder before the death test below, which needs the default action
        // back in force.
        ExceptRecorder recorder;
        ExceptSetError5("XmlParser", "SY", "one", "two", "three", "four", "five", 2);
        ASSERT_EQ(recorder.reports().size(), 1u);
        EXPECT_EQ(recorder.reports()[0].messBegin, "one");
        EXPECT_EQ(recorder.reports()[0].messParam, "two");
        EXPECT_EQ(recorder.reports()[0].messEnd, "three");
        EXPECT_EQ(printedChain(), "\n*** XmlParser : SY : one two three \n");
    }
    EXPECT_EXIT(ExceptSetError5("XmlParser", "SY", "one", "two", "three", "four", "five", 2),
                testing::ExitedWithCode(1), "^\n\\*\\*\\* XmlParser: SY : one two three \n$");
}

TEST_F(ExceptTest, ResetPutsTheChainBehindTheFreeListAndCreateReusesIt) {
    Exception *x = ExceptionCreate("M", "MA", "x", "", "", 2);
    Exception *y = ExceptionCreate("M", "MA", "y", "", "", 2);
    Exception *z = ExceptionCreate("M", "MA", "z", "", "", 2);
    ExceptReset(); // free list: z, y, x
    // The newest record of the old chain heads the free list, so z is reused first, then y.
    EXPECT_EQ(ExceptionCreate("M", "MA", "1", "", "", 2), z);
    EXPECT_EQ(ExceptionCreate("M", "MA", "2", "", "", 2), y);
    ExceptFlagHasBeenSet = 1;
    ExceptReset(); // two on the chain (y, z), one free (x)
    EXPECT_EQ(ExceptHasBeenSet(), 0);
    EXPECT_EQ(ExceptLast, nullptr);
    // The chain y, z is hung behind the record already free, giving x, y, z. The three creations
    // below take them in that order and use the list up.
    ASSERT_EQ(ExceptFreeList, x);
    ASSERT_EQ(x->prev, y);
    ASSERT_EQ(y->prev, z);
    EXPECT_EQ(z->prev, nullptr);
    EXPECT_EQ(ExceptionCreate("M", "MA", "3", "", "", 2), x);
    EXPECT_EQ(ExceptionCreate("M", "MA", "4", "", "", 2), y);
    EXPECT_EQ(ExceptionCreate("M", "MA", "5", "", "", 2), z);
    EXPECT_EQ(ExceptFreeList, nullptr);
}

TEST_F(ExceptTest, ResetOfAnEmptyChainOnlyLowersTheFlag) {
    Exception *spare = ExceptionCreate("M", "MA", "x", "", "", 2);
    ExceptReset();
    ExceptFlagHasBeenSet = 1;
    // With nothing on the chain the free list must stay as it is, still one record long.
    ExceptReset();
    EXPECT_EQ(ExceptHasBeenSet(), 0);
    EXPECT_EQ(ExceptLast, nullptr);
    EXPECT_EQ(ExceptFreeList, spare);
    EXPECT_EQ(spare->prev, nullptr);
}

TEST_F(ExceptTest, GarbageReleasesOnlyTheFreeList) {
    ExceptGarbage(); // empty free list: nothing happens
    EXPECT_EQ(ExceptFreeList, nullptr);
    ExceptionCreate("M", "MA", "x", "", "", 2);
    Exception *y = ExceptionCreate("M", "MA", "y", "", "", 2);
    ExceptReset(); // free list: y, x
    // Takes y from the head of the free list, so that only x is left for ExceptGarbage to release.
    Exception *chained = ExceptionCreate("M", "MA", "chained", "", "", 2);
    EXPECT_EQ(chained, y);
    ExceptGarbage();
    EXPECT_EQ(ExceptFreeList, nullptr);
    EXPECT_EQ(ExceptLast, chained);
    EXPECT_STREQ(chained->messBegin, "chained");
    // The free list is empty by now, so this record is newly allocated and linked in front of the
    // surviving one.
    Exception *fresh = ExceptionCreate("M", "MA", "fresh", "", "", 2);
    EXPECT_EQ(fresh->prev, chained);
    EXPECT_EQ(ExceptFreeList, nullptr);
}

TEST_F(ExceptTest, RegistrationsAreLookedUpByCodeThenModuleThenGlobal) {
    // The recorder acts as the global action, so one recorded report means that neither a code nor
    // a module registration was found.
    ExceptRecorder recorder;
    ExceptOnModule("RegModule", actionA);
    ExceptOnCode("RegModule", "SY", actionB);
    struct Case {
        const char *module;
        const char *code;
        const char *ran;
        size_t recorded;
    };
    // "SY" has an entry of its own and runs b, "MA" falls back to the module's a, and Buffer has
    // no registration and reaches the recorder.
    const Case cases[] = {
        {"RegModule", "SY", "b", 0},
        {"RegModule", "MA", "a", 0},
        {"Buffer", "MA", "", 1},
    };
    for (const Case &c : cases) {
        actionLog = {};
        recorder.clear();
        ExceptSetError(c.module, c.code, "m", "", "", 2);
        EXPECT_EQ(actionLog.ran, c.ran) << c.module << "/" << c.code;
        EXPECT_EQ(recorder.reports().size(), c.recorded) << c.module << "/" << c.code;
        actionLog = {};
        recorder.clear();
        // The report with five pieces must choose its action by the same lookup.
        ExceptSetError5(c.module, c.code, "m", "", "", "4", "5", 2);
        EXPECT_EQ(actionLog.ran, c.ran) << "five pieces " << c.module << "/" << c.code;
        EXPECT_EQ(recorder.reports().size(), c.recorded);
    }
}

TEST_F(ExceptTest, ActionRunsWithTheRecordChainedAndTheFlagRaised) {
    ExceptOnModule("RegState", actionA);
    ExceptSetError("RegState", "NF", "m", "", "", 2);
    EXPECT_EQ(actionLog.ran, "a");
    EXPECT_TRUE(actionLog.recordWasNewest);
    EXPECT_TRUE(actionLog.flagWasRaised);
}

TEST_F(ExceptTest, RegisteringAgainReplacesTheActionAndKeepsOneEntry) {
    ExceptOnModule("RegTwice", actionA);
    ExceptOnModule("RegTwice", actionC);
    ExceptOnCode("RegTwice", "IE", actionA);
    // Taken once the module and the code entry both exist, so the next registration has to reuse
    // an entry and leave the count unchanged.
    const int entries = ExceptTableProc->numberOfElements;
    ExceptOnCode("RegTwice", "IE", actionB);
    EXPECT_EQ(ExceptTableProc->numberOfElements, entries);
    // "NY" has no entry of its own and goes to the module action, now c. "IE" then finds its
    // replaced action b, which gives "cb".
    ExceptSetError("RegTwice", "NY", "m", "", "", 2);
    ExceptSetError("RegTwice", "IE", "m", "", "", 2);
    EXPECT_EQ(actionLog.ran, "cb");
}

TEST_F(ExceptTest, ReportComposesItsKeyInTheSharedScratchBuffer) {
    ExceptRecorder recorder;
    ExceptSetError("XmlNode", "MA", "m", "", "", 2);
    ASSERT_NE(BufferBuffer, nullptr);
    // The lookup key is the module, a slash and the code. Whatever a caller had in BufferBuffer is
    // lost when it reports through ExceptSetError.
    EXPECT_STREQ(BufferBuffer->buf, "XmlNode/MA");
    BufferStrcpy(BufferBuffer, "untouched");
    // The report with five pieces leaves the shared buffer alone, so the marker text survives.
    ExceptSetError5("XmlNode", "NF", "m", "", "", "", "", 2);
    EXPECT_STREQ(BufferBuffer->buf, "untouched");
}

TEST_F(ExceptTest, GlobalActionCanBeSetAndReset) {
    ExceptOnGlobal(actionC);
    ExceptSetError("Buffer", "MA", "m", "", "", 2);
    EXPECT_EQ(actionLog.ran, "c");
    ExceptResetGlobal();
    EXPECT_EQ(ExceptActionGlobal, &ExceptImplicitAction);
}

TEST_F(ExceptTest, InitStartsOverWithoutTouchingTheFlag) {
    ExceptOnModule("RegInit", actionA);
    ExceptOnGlobal(actionC);
    // The old chain and table are remembered here because ExceptInit drops its pointers to them
    // without releasing them.
    Exception *oldChain = ExceptionCreate("M", "MA", "m", "", "", 2);
    ExceptFlagHasBeenSet = 1;
    StrSearchTable *oldTable = ExceptTableProc;

    ExceptInit();
    EXPECT_EQ(ExceptLast, nullptr);
    EXPECT_EQ(ExceptFreeList, nullptr);
    EXPECT_EQ(ExceptActionGlobal, &ExceptImplicitAction);
    EXPECT_EQ(ExceptHasBeenSet(), 1);
    ASSERT_NE(ExceptTableProc, oldTable);
    EXPECT_EQ(ExceptTableProc->numberOfElements, 0);
    EXPECT_EQ(ExceptTableProc->size, 20);
    EXPECT_EQ(ExceptTableProc->incr, 20);

    // Put the old state back so that the other tests keep their registrations.
    StrSearchTableFree(ExceptTableProc);
    // The new table is freed first, while ExceptTableProc still points to it. Putting the old
    // chain back as well lets TearDown move its record to the free list.
    ExceptTableProc = oldTable;
    ExceptLast = oldChain;
}

TEST_F(ExceptTest, RecorderCollectsReportsAndRestoresThePreviousAction) {
    ExceptOnGlobal(actionC);
    {
        ExceptRecorder outer;
        {
            // The inner recorder takes over from the outer one, and its report does not reach the
            // outer list, which holds only the later one.
            ExceptRecorder inner;
            ExceptSetError("Buffer", "MA", "memory allocation failed", "p", "e", 2);
            ASSERT_EQ(inner.reports().size(), 1u);
            ExpectReport(inner.reports()[0], "Buffer", "MA", "memory allocation failed", "p", "e",
                         2);
        }
        // The end of the inner recorder also lowers the flag that its report raised.
        EXPECT_EQ(ExceptHasBeenSet(), 0);
        ExceptSetError("Buffer", "MA", "again", "", "", 3);
        ASSERT_EQ(outer.reports().size(), 1u);
        EXPECT_EQ(outer.reports()[0].messBegin, "again");
    }
    EXPECT_EQ(ExceptActionGlobal, &actionC);
    // actionC was the global action throughout, but the recorders stood in front of it, so it
    // never ran.
    EXPECT_EQ(actionLog.ran, "");
}

TEST(SeltoKernel, SettingsStartAsTheLibraryExpects) {
    EXPECT_EQ(SeltoTraceLevel, 0);
    EXPECT_EQ(SeltoTest, 1);
}

TEST(SeltoKernel, OutOfMemoryStopsWithAMessage) {
    // This message has its own form: no code, a comma, and no space before the line end, unlike
    // the line printed for a report.
    EXPECT_EXIT(SeltoOutOfMemory("StrSearch"), testing::ExitedWithCode(1),
                "^\n\\*\\*\\* StrSearch: memory allocation failed, cannot go on\n$");
}
