/*
 * Tests of the search tables kept in document trees: the type codes, storing keys and values by
 * copy, take-over or pointer, lookups, walks, dumps, and table files.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "ExceptRecorder.h"

/* Allocation failures: in builds without a sanitizer the test replaces malloc, so that the next
 * allocations can be made to fail. */
#define TEST_SUPPORT_WITH_FAILING_MALLOC
#include "TestSupport.h"

namespace {

// The node keeps its table in the value field, which is declared as a character pointer. The
// result is null for a node that has no table yet.
StrSearchTable *TableOf(XmlNode *node) {
    return reinterpret_cast<StrSearchTable *>(node->value);
}

// Counts from 1, so number 1 is the first child. The result is null when there are fewer children.
XmlNode *Child(XmlNode *node, int number) {
    XmlNode *child = node->firstChild;
    for (int i = 1; i < number && child != nullptr; i++) {
        child = child->nextSibling;
    }
    return child;
}

// The walk state lies in three children in fixed order: cursor, current key, current value. They
// exist once the node has a table; before that these three helpers return null.
XmlNode *Iter(XmlNode *node) {
    return Child(node, 1);
}
XmlNode *Key(XmlNode *node) {
    return Child(node, 2);
}
XmlNode *Value(XmlNode *node) {
    return Child(node, 3);
}

/* A search table owning its table; freeMode says what goes with it. */
XmlNode *Owning(const char *code, const char *freeMode) {
    // The code letters, as used here: first o for an owned table or p for a borrowed one; third
    // how keys are kept and fifth how values are kept, with c for copy, o for take-over and p for
    // the caller's pointer; fourth the kind of value, s for string or x for node. The two freeMode
    // letters stand for keys and values: yn releases keys, ny values, yy both.
    XmlNode *node = XmlSearchTableCreate(code);
    // A code that is rejected gives null, which cannot take an attribute.
    if (node != nullptr && freeMode != nullptr) {
        XmlSetAttribute(node, "freeMode", freeMode);
    }
    return node;
}

std::string TempPath(const char *name) {
    // The process number in the name keeps test runs going on at the same time from using each
    // other's files.
    return "/tmp/XmlSearch_test_" + std::to_string(getpid()) + "_" + name;
}

void WriteFile(const std::string &path, const char *text) {
    // The stream is closed when the function returns, so the text is in the file before the code
    // under test opens it.
    std::ofstream file(path);
    file << text;
}

std::string ReadFile(const std::string &path) {
    std::ifstream file(path);
    std::stringstream text;
    // Copies the whole file with its newlines. A file that cannot be opened gives an empty string.
    text << file.rdbuf();
    return text.str();
}

/* ==== Creation ============================================================================== */

TEST(XmlSearchTableCreate, DefaultCodeGivesANodeTableWithoutTable) {
    // Null and the empty string both stand for the default code. The cast gives both list entries
    // the same type, which the braced list needs.
    for (const char *code : {static_cast<const char *>(nullptr), ""}) {
        XmlNode *node = XmlSearchTableCreate(code);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->nodeType, XmlKindContainer);
        EXPECT_EQ(node->subType, XmlContainerKindNodeTable);
        EXPECT_STREQ(XmlGetAttribute(node, "#type"), "pspxp");
        // The default code starts with p, so the node waits for a table from outside: it has no
        // value, no walk children and nothing to release.
        EXPECT_EQ(node->value, nullptr);
        EXPECT_EQ(node->firstChild, nullptr);
        EXPECT_EQ(node->valueToFree, 0U);
        XmlFree(node);
    }
}

TEST(XmlSearchTableCreate, SetTableAddsTheWalkChildren) {
    // The default code borrows its table, so the test creates it and stays its owner.
    XmlNode *node = XmlSearchTableCreate(nullptr);
    StrSearchTable *table = StrSearchTableCreate(4, 4);
    EXPECT_EQ(XmlSearchTableSetTable(node, table), node);
    EXPECT_EQ(TableOf(node), table);
    // The children in the order they must have. The kind of the last one follows the value kind of
    // the code: the default holds nodes, so it is a node pointer.
    struct Case {
        const char *name;
        int kind;
    } cases[] = {{"#iter", XmlContainerKindInteger},
                 {"#key", XmlContainerKindString},
                 {"#value", XmlContainerKindNodePointer}};
    XmlNode *child = node->firstChild;
    for (const Case &c : cases) {
        ASSERT_NE(child, nullptr);
        EXPECT_STREQ(child->name, c.name);
        EXPECT_EQ(child->nodeType, XmlKindContainer);
        EXPECT_EQ(child->subType, c.kind);
        // Neither names nor values of the walk children are marked for release, since the values
        // point at what the table entries hold.
        EXPECT_EQ(child->nameToFree, 0U);
        EXPECT_EQ(child->valueToFree, 0U);
        EXPECT_EQ(child->value, nullptr);
        child = child->nextSibling;
    }
    EXPECT_EQ(child, nullptr);
    // The cursor is 0 after the table is set. It is XmlSearchTableReset that puts it at -1, before
    // the first entry.
    EXPECT_EQ(Iter(node)->internalValue.l, 0);
    // Freeing the node leaves the borrowed table alone, so the table is freed separately
    // afterwards.
    XmlFree(node);
    StrSearchTableFree(table);
}

TEST(XmlSearchTableCreate, FirstLetterOGivesAnOwnedTable) {
    // With o the table exists from the start, with room for 10 entries and growth in steps of 10.
    // It is marked for release, so freeing the node frees it too.
    XmlNode *node = XmlSearchTableCreate("ospsp");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->subType, XmlContainerKindStringTable);
    ASSERT_NE(TableOf(node), nullptr);
    EXPECT_EQ(TableOf(node)->size, 10);
    EXPECT_EQ(TableOf(node)->incr, 10);
    EXPECT_EQ(TableOf(node)->numberOfElements, 0);
    EXPECT_EQ(node->valueToFree, 1U);
    EXPECT_STREQ(Key(node)->name, "#key");
    XmlFree(node);
}

TEST(XmlSearchTableCreate, BadValueKindIsReported) {
    // In each code the fourth letter is either missing or something other than s and x. Case
    // matters: a capital X is refused.
    for (const char *code : {"psp?p", "ps", "pspXp", "p"}) {
        // A new recorder for each code makes the count of one report hold for that code alone.
        // While it is in place the call comes back with null instead of ending the program.
        ExceptRecorder recorder;
        EXPECT_EQ(XmlSearchTableCreate(code), nullptr) << code;
        ASSERT_EQ(recorder.reports().size(), 1U);
        ExpectReport(recorder.reports()[0], "XmlSearch", "SY", "code value not fit in: ", code, "",
                     2);
    }
}

TEST(XmlSearchTableCreateDeathTest, BadValueKindEndsTheProgram) {
    // Without a recorder the same report ends the process with status 1, so the call runs in a
    // child process. The asterisks are escaped because the text is matched as a regular
    // expression.
    EXPECT_EXIT(XmlSearchTableCreate("pspqp"), testing::ExitedWithCode(1),
                "\\*\\*\\* XmlSearch: SY : code value not fit in:  pspqp");
}

/* ==== Entries =============================================================================== */

TEST(XmlSearchTableSetKeyItem, CopiedKeyIsStoredOnce) {
    XmlNode *node = Owning("oscsp", "yn");
    // Two arrays with equal text at different addresses, so the second call can find the entry
    // only by comparing text.
    char key[] = "key";
    char sameKey[] = "key";
    char first[] = "v1";
    char second[] = "v2";
    EXPECT_EQ(XmlSearchTableSetKeyItem(node, key, first), first);
    StrSearchTable *table = TableOf(node);
    ASSERT_EQ(table->numberOfElements, 1);
    char *stored = table->table[0].key;
    // The table holds a copy, so the caller's array may change or go away afterwards.
    EXPECT_NE(stored, key);
    EXPECT_STREQ(stored, "key");
    EXPECT_EQ(XmlSearchTableSetKeyItem(node, sameKey, second), second);
    EXPECT_EQ(table->numberOfElements, 1);
    // The first copy stays in place as the key and only the value changes. A second copy put in
    // its place would show up here as a different address.
    EXPECT_EQ(table->table[0].key, stored);
    EXPECT_EQ(table->table[0].value, second);
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, PointerValueIsReplacedWithoutRelease) {
    // Keys and values are the caller's own pointers and there is no freeMode. The arrays lie on
    // the stack and could not be freed, so replacing a value must leave the old one untouched.
    XmlNode *node = Owning("ospsp", nullptr);
    char key[] = "k";
    char first[] = "old";
    char second[] = "new";
    XmlSearchTableSetKeyItem(node, key, first);
    XmlSearchTableSetKeyItem(node, key, second);
    StrSearchTable *table = TableOf(node);
    ASSERT_EQ(table->numberOfElements, 1);
    EXPECT_EQ(table->table[0].key, key);
    EXPECT_EQ(table->table[0].value, second);
    EXPECT_STREQ(first, "old");
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, CopiedStringValues) {
    // The value is copied but the key is not, so freeMode releases values only; the key here is a
    // local array.
    XmlNode *node = Owning("ospsc", "ny");
    char key[] = "k";
    char first[] = "one";
    char second[] = "two";
    XmlSearchTableSetKeyItem(node, key, first);
    StrSearchTable *table = TableOf(node);
    EXPECT_NE(table->table[0].value, first);
    EXPECT_STREQ(table->table[0].value, "one");
    XmlSearchTableSetKeyItem(node, key, second);
    EXPECT_EQ(table->numberOfElements, 1);
    // The new copy takes the place of the old one under the same key, and the number of entries
    // stays at one.
    EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "k")), "two");
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, CopiedNodeValues) {
    // Node values are copied as whole nodes, so the caller still owns both originals and frees
    // them at the end, apart from the copies that go with the table.
    XmlNode *node = Owning("ospxc", "ny");
    char key[] = "k";
    XmlNode *first = XmlElementCreate("first");
    XmlNode *second = XmlElementCreate("second");
    XmlSearchTableSetKeyItem(node, key, first);
    auto *stored = static_cast<XmlNode *>(XmlSearchTableGetKeyedItem(node, "k"));
    ASSERT_NE(stored, nullptr);
    EXPECT_NE(stored, first);
    EXPECT_STREQ(stored->name, "first");
    XmlSearchTableSetKeyItem(node, key, second);
    // The value is looked up again because the earlier pointer led to the copy that has just been
    // replaced.
    stored = static_cast<XmlNode *>(XmlSearchTableGetKeyedItem(node, "k"));
    EXPECT_STREQ(stored->name, "second");
    XmlFree(node);
    XmlFree(first);
    XmlFree(second);
}

TEST(XmlSearchTableSetKeyItem, TakenOverValueReleasesTheOldOne) {
    // The strings come from strdup because the table takes them over and releases them later; the
    // test must not free them itself.
    XmlNode *node = Owning("ospso", "ny");
    char key[] = "k";
    char *first = strdup("one");
    char *second = strdup("two");
    XmlSearchTableSetKeyItem(node, key, first);
    EXPECT_EQ(XmlSearchTableGetKeyedItem(node, "k"), first);
    // From here on the first string is gone and must not be read. This is why only the new pointer
    // is compared below.
    XmlSearchTableSetKeyItem(node, key, second);
    EXPECT_EQ(XmlSearchTableGetKeyedItem(node, "k"), second);
    /* Handing over the value already stored keeps it. */
    XmlSearchTableSetKeyItem(node, key, second);
    EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "k")), "two");
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, TakenOverKeyIsReleasedWhenPresent) {
    // The table owns every key handed to it, including one it does not need. The second string has
    // the same text as the stored key, so the stored one stays and the test frees neither.
    XmlNode *node = Owning("ososp", "yn");
    char *first = strdup("k");
    char *second = strdup("k");
    char value[] = "v";
    XmlSearchTableSetKeyItem(node, first, value);
    XmlSearchTableSetKeyItem(node, second, value);
    StrSearchTable *table = TableOf(node);
    ASSERT_EQ(table->numberOfElements, 1);
    EXPECT_EQ(table->table[0].key, first);
    // Here the key passed in is the stored key itself. Releasing it as a spare would leave the
    // entry pointing at freed memory.
    XmlSearchTableSetKeyItem(node, first, value);
    EXPECT_EQ(table->table[0].key, first);
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, OtherKeyLetterKeepsTheCallersPointer) {
    // A key letter other than those for copying and taking over, here z, acts like p: the pointer
    // is stored as it is.
    XmlNode *node = Owning("oszsp", nullptr);
    char key[] = "k";
    char value[] = "v";
    XmlSearchTableSetKeyItem(node, key, value);
    ASSERT_EQ(TableOf(node)->numberOfElements, 1);
    EXPECT_EQ(TableOf(node)->table[0].key, key);
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, OtherValueLetterStoresNothing) {
    // Creation accepts both codes because it checks the fourth letter, not the fifth. With a fifth
    // letter that is unknown or missing, the call returns the value as usual but adds no entry, so
    // the return value does not tell whether anything was stored.
    for (const char *code : {"oscsz", "oscs"}) {
        XmlNode *node = Owning(code, nullptr);
        char key[] = "k";
        char value[] = "v";
        EXPECT_EQ(XmlSearchTableSetKeyItem(node, key, value), value);
        EXPECT_EQ(TableOf(node)->numberOfElements, 0);
        XmlFree(node);
    }
}

TEST(XmlSearchTableSetKeyItem, NullValueCountsAsAbsent) {
    XmlNode *node = Owning("ospsp", nullptr);
    char key[] = "k";
    char value[] = "v";
    // An entry counts as present when its value is not null. The first call adds k with null, the
    // second does not see it and adds k again, so the table ends up with two entries for one key.
    XmlSearchTableSetKeyItem(node, key, nullptr);
    XmlSearchTableSetKeyItem(node, key, value);
    EXPECT_EQ(TableOf(node)->numberOfElements, 2);
    XmlFree(node);
}

TEST(XmlSearchTableSetKeyItem, NoTableStoresNothing) {
    // A node that has been given no table accepts every call: storing returns the value, lookups
    // and walks return null, and the dump prints its frame with nothing inside.
    XmlNode *node = XmlSearchTableCreate("pspsp");
    char key[] = "k";
    char value[] = "v";
    EXPECT_EQ(XmlSearchTableSetKeyItem(node, key, value), value);
    EXPECT_EQ(XmlSearchTableGetKeyedItem(node, "k"), nullptr);
    EXPECT_EQ(XmlSearchTableReset(node), nullptr);
    EXPECT_EQ(XmlSearchTableNextKey(node), nullptr);
    EXPECT_EQ(CapturedStdout([node] { XmlSearchTableDump(node); }),
              "----- table\n----- end table\n");
    XmlFree(node);
}

#if TEST_SUPPORT_CAN_FAIL_MALLOC
TEST(XmlSearchTableSetKeyItem, FailedCopiesAreReportedAndStoreNothing) {
    // The codes make the key, the value, or both need a copy. One failed allocation is enough to
    // keep the entry out of the table, with exactly one report even when two copies were due.
    for (const char *code : {"oscsp", "ospsc", "oscsc"}) {
        XmlNode *node = Owning(code, "yy");
        char key[] = "k";
        char value[] = "v";
        ExceptRecorder recorder;
        recorder.clear();
        // The next allocation is made to fail just before the call and the setting is cleared
        // right after it, so that allocations made by the checks below are not hit.
        failingMallocs = 1;
        EXPECT_EQ(XmlSearchTableSetKeyItem(node, key, value), value);
        failingMallocs = 0;
        ASSERT_EQ(recorder.reports().size(), 1U) << code;
        ExpectReport(recorder.reports()[0], "XmlSearch", "MA", "Memory allocation failed", "", "",
                     2);
        EXPECT_EQ(TableOf(node)->numberOfElements, 0) << code;
        XmlFree(node);
    }
    /* A failed copy of a new value leaves the old one in place. */
    XmlNode *node = Owning("ospsc", "ny");
    char key[] = "k";
    char first[] = "first";
    char second[] = "second";
    XmlSearchTableSetKeyItem(node, key, first);
    {
        ExceptRecorder recorder;
        failingMallocs = 1;
        XmlSearchTableSetKeyItem(node, key, second);
        failingMallocs = 0;
        EXPECT_EQ(recorder.reports().size(), 1U);
    }
    EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "k")), "first");
    XmlFree(node);
}
#endif

TEST(XmlSearchTableGetKeyedItem, FindsTheValueAndTheStoredKey) {
    // A lookup has a second result in the global StrSearchLastKey: the key pointer held by the
    // table, or null when nothing was found. Each lookup sets it anew, so it has to be read before
    // the next one.
    XmlNode *node = Owning("ospsp", nullptr);
    char key[] = "k";
    char value[] = "v";
    XmlSearchTableSetKeyItem(node, key, value);
    EXPECT_EQ(XmlSearchTableGetKeyedItem(node, "k"), value);
    EXPECT_EQ(StrSearchLastKey, key);
    EXPECT_EQ(XmlSearchTableGetKeyedItem(node, "absent"), nullptr);
    EXPECT_EQ(StrSearchLastKey, nullptr);
    XmlFree(node);
}

/* ==== Walking =============================================================================== */

TEST(XmlSearchTableWalk, ResetThenNextUntilNull) {
    // The keys go in as b, a but are walked as a, b. Reset already returns the first key and fills
    // the key and value children, yet it leaves the cursor at -1, so the first
    // XmlSearchTableNextKey gives a once more. The cursor then runs -1, 0 for a, 1 for b. A loop
    // that uses the result of Reset and then calls Next would therefore see the first entry twice.
    XmlNode *node = Owning("ospsp", nullptr);
    char b[] = "b";
    char a[] = "a";
    char valueB[] = "vb";
    char valueA[] = "va";
    XmlSearchTableSetKeyItem(node, b, valueB);
    XmlSearchTableSetKeyItem(node, a, valueA);
    EXPECT_STREQ(XmlSearchTableReset(node), "a");
    EXPECT_EQ(Iter(node)->internalValue.l, -1);
    EXPECT_EQ(Key(node)->value, a);
    EXPECT_EQ(Value(node)->value, valueA);
    struct Step {
        const char *key;
        const char *value;
        long cursor;
    } steps[] = {{"a", "va", 0}, {"b", "vb", 1}};
    for (const Step &step : steps) {
        EXPECT_STREQ(XmlSearchTableNextKey(node), step.key);
        EXPECT_EQ(Iter(node)->internalValue.l, step.cursor);
        EXPECT_STREQ(Key(node)->value, step.key);
        EXPECT_STREQ(Value(node)->value, step.value);
    }
    // Past the last entry each call returns null and changes nothing: the cursor stays at 1 and
    // the children still show b. The end has to be taken from the return value, not from the
    // children.
    EXPECT_EQ(XmlSearchTableNextKey(node), nullptr);
    EXPECT_EQ(XmlSearchTableNextKey(node), nullptr);
    EXPECT_EQ(Iter(node)->internalValue.l, 1);
    EXPECT_STREQ(Key(node)->value, "b");
    EXPECT_STREQ(Value(node)->value, "vb");
    /* A cursor set out of range by hand ends the walk. */
    Iter(node)->internalValue.l = -7;
    EXPECT_EQ(XmlSearchTableNextKey(node), nullptr);
    XmlFree(node);
}

TEST(XmlSearchTableWalk, EmptyTable) {
    XmlNode *node = Owning("ospsp", nullptr);
    // A key left over from before must be cleared when the table turns out to be empty. The
    // literal is safe to put here because this child does not release its value.
    Key(node)->value = const_cast<char *>("stale");
    EXPECT_EQ(XmlSearchTableReset(node), nullptr);
    EXPECT_EQ(Iter(node)->internalValue.l, -1);
    EXPECT_EQ(Key(node)->value, nullptr);
    EXPECT_EQ(Value(node)->value, nullptr);
    EXPECT_EQ(XmlSearchTableNextKey(node), nullptr);
    XmlFree(node);
}

TEST(XmlSearchTableDump, StringValuesAsText) {
    // Entries are printed in key order, each as a space, the key, a colon and the value, between a
    // first and a last line that are always there.
    XmlNode *node = Owning("ospsp", nullptr);
    char b[] = "b";
    char a[] = "a";
    char two[] = "2";
    char one[] = "1";
    XmlSearchTableSetKeyItem(node, b, two);
    XmlSearchTableSetKeyItem(node, a, one);
    EXPECT_EQ(CapturedStdout([node] { XmlSearchTableDump(node); }),
              "----- table\n a:1\n b:2\n----- end table\n");
    XmlFree(node);
}

TEST(XmlSearchTableDump, NodeValuesThroughXmlDump) {
    XmlNode *node = Owning("ospxp", nullptr);
    XmlNode *element = XmlElementCreate("e");
    char key[] = "k";
    XmlSearchTableSetKeyItem(node, key, element);
    // The expected text is taken from XmlDump itself, so the test does not depend on how a node
    // dump looks.
    std::string elementDump = CapturedStdout([element] { XmlDump(element); });
    EXPECT_EQ(CapturedStdout([node] { XmlSearchTableDump(node); }),
              "----- table\n k:" + elementDump + "----- end table\n");
    XmlFree(node);
    // The table held only a pointer to the element, so the test frees it, after the node that
    // refers to it.
    XmlFree(element);
}

TEST(XmlSearchTableDump, ContainerDumpShowsOwnedTablesOnly) {
    XmlNode *node = Owning("ospsp", nullptr);
    char a[] = "a";
    char one[] = "1";
    XmlSearchTableSetKeyItem(node, a, one);
    // The node owns its table, so the container dump includes the entries after its own heading.
    EXPECT_EQ(CapturedStdout([node] { XmlContainerDump(node); }),
              "<#container> -->----- table\n a:1\n----- end table\n");
    XmlNode *borrowing = XmlSearchTableCreate("pspsp");
    // The second node shares the table without owning it, and its dump stops after the heading.
    XmlSearchTableSetTable(borrowing, TableOf(node));
    EXPECT_EQ(CapturedStdout([borrowing] { XmlContainerDump(borrowing); }), "<#container> -->");
    // The borrowing node goes first; freeing it leaves the table to the owner, which releases it
    // next.
    XmlFree(borrowing);
    XmlFree(node);
}

/* ==== Loading and saving ==================================================================== */

TEST(XmlSearchTableAddStream, ReadsATableFile) {
    std::string path = TempPath("stream.txt");
    // The second line has no tab. Its key is stored with an empty string as value, not with null,
    // so a lookup can tell it from a missing key.
    WriteFile(path, "k1\tv1\nk2\n");
    // Keys and values read from a file are new strings, so both freeMode letters are y although
    // the code itself says pointer.
    XmlNode *node = Owning("ospsp", "yy");
    EXPECT_EQ(XmlSearchTableAddStream(node, path.c_str()), node);
    EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "k1")), "v1");
    EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "k2")), "");
    // A file that does not exist is passed over: the node comes back as usual and the two entries
    // remain.
    EXPECT_EQ(XmlSearchTableAddStream(node, TempPath("missing.txt").c_str()), node);
    EXPECT_EQ(TableOf(node)->numberOfElements, 2);
    XmlFree(node);
    unlink(path.c_str());
}

TEST(XmlSearchTableAddFromProcNode, KeyAndValue) {
    XmlNode *node = Owning("ospsp", nullptr);
    XmlNode *proc = XmlElementCreate("proc");
    XmlSetAttribute(proc, "key", "k");
    XmlSetAttribute(proc, "value", "v");
    XmlNode *bare = XmlElementCreate("proc");
    // A key attribute without a value attribute is stored with an empty string.
    XmlSetAttribute(bare, "key", "lonely");
    EXPECT_EQ(XmlSearchTableAddFromProcNode(node, proc), node);
    XmlSearchTableAddFromProcNode(node, bare);
    // The addresses are compared, not the texts: the table points straight at the attribute
    // strings of the proc node. That node must therefore live as long as the entries are used, and
    // it is freed after the table here.
    EXPECT_EQ(XmlSearchTableGetKeyedItem(node, "k"), XmlGetAttribute(proc, "value"));
    EXPECT_EQ(StrSearchLastKey, XmlGetAttribute(proc, "key"));
    EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "lonely")), "");
    XmlFree(node);
    XmlFree(proc);
    XmlFree(bare);
}

TEST(XmlSearchTableAddFromProcNode, FilesWithAndWithoutEnvironment) {
    std::string path = TempPath("proc.txt");
    WriteFile(path, "f\tfromfile\n");
    // The part after the last slash, for the case where the directory comes from the environment.
    std::string name = path.substr(path.rfind('/') + 1);
    struct Case {
        const char *env;      /* null: no "env" attribute */
        const char *variable; /* value given to the variable, or null to unset it */
        std::string file;
    } cases[] = {{nullptr, nullptr, path},
                 {"XMLSEARCH_TEST_DIR", "/tmp", name},
                 {"XMLSEARCH_TEST_UNSET", nullptr, path.substr(1)}};
    // With a file /tmp/x, the first case opens the path as given. The second joins the variable
    // and the name: /tmp, a slash, x. In the third the variable is unset and counts as empty, but
    // the slash is still put in, so tmp/x becomes /tmp/x again.
    for (const Case &c : cases) {
        XmlNode *node = Owning("ospsp", "yy");
        XmlNode *proc = XmlElementCreate("proc");
        XmlSetAttribute(proc, "file", c.file.c_str());
        if (c.env != nullptr) {
            XmlSetAttribute(proc, "env", c.env);
            if (c.variable != nullptr) {
                // The last argument makes setenv replace a value that the variable may already
                // have.
                setenv(c.env, c.variable, 1);
            } else {
                unsetenv(c.env);
            }
        }
        XmlSearchTableAddFromProcNode(node, proc);
        EXPECT_STREQ(static_cast<char *>(XmlSearchTableGetKeyedItem(node, "f")), "fromfile")
            << c.file;
        XmlFree(node);
        XmlFree(proc);
    }
    unlink(path.c_str());
}

TEST(XmlSearchTableAddFromProcNode, KeyComesBeforeTheFile) {
    std::string path = TempPath("both.txt");
    WriteFile(path, "k\tfile value\n");
    // No freeMode is set because the stored key is attribute text, which belongs to the proc node
    // and must not be released by the table. The value read from the file is then not released
    // either, so the test does it by hand.
    XmlNode *node = Owning("ospsp", nullptr);
    XmlNode *proc = XmlElementCreate("proc");
    XmlSetAttribute(proc, "key", "k");
    XmlSetAttribute(proc, "value", "attribute value");
    XmlSetAttribute(proc, "file", path.c_str());
    XmlSearchTableAddFromProcNode(node, proc);
    StrSearchTable *table = TableOf(node);
    ASSERT_EQ(table->numberOfElements, 1);
    // The attributes are stored first and the file is read after them, so the file's value
    // replaces the attribute's under the same key.
    EXPECT_STREQ(table->table[0].value, "file value");
    /* The file's key and value are new strings the table holds; the stored key is the
     * attribute's text. */
    free(table->table[0].value);
    XmlFree(node);
    XmlFree(proc);
    unlink(path.c_str());
}

TEST(XmlSearchTableToFile, WritesOneLinePerEntry) {
    std::string path = TempPath("out.txt");
    XmlNode *node = Owning("ospsp", nullptr);
    char b[] = "b";
    char a[] = "a";
    char value[] = "v";
    XmlSearchTableSetKeyItem(node, b, value);
    XmlSearchTableSetKeyItem(node, a, nullptr);
    EXPECT_EQ(XmlSearchTableToFile(node, path.c_str()), node);
    // An entry with a null value is written as its key alone, without a tab, and the lines come in
    // key order. Reading such a line back gives an empty string, so null does not survive a save
    // and a load.
    EXPECT_EQ(ReadFile(path), "a\nb\tv\n");
    XmlFree(node);
    unlink(path.c_str());
}

} // namespace
