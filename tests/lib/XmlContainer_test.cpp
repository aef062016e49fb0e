/*
 * Tests of container nodes: the payload each creator stores, printing and dumping, the object
 * methods found by type name, and the release of every kind of owned payload.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "BufferParser.h"
#include "ExceptRecorder.h"
#include "RegExp.h"
#include "TestSupport.h"

namespace {

/* What XmlContainerDump writes on standard output. */
std::string Dumped(XmlNode *container) {
    // XmlContainerDump takes no stream argument, so its text has to be taken from standard output
    // itself.
    return CapturedStdout([container] { XmlContainerDump(container); });
}

std::string FilePrinted(XmlNode *container) {
    return PrintedOnStream([container](FILE *stream) { XmlContainerFilePrint(container, stream); });
}

// Shared by all the tests that register ObjectFreeMethod, so a test sets it to 0 before it counts.
int objectFreeCalls = 0;
// Only counts the call and hands the container back; the node stays valid, and its release is left
// to XmlFree.
XmlNode *ObjectFreeMethod(XmlNode *container) {
    objectFreeCalls++;
    return container;
}
// Writes to stdout rather than to a stream of its own, which is what lets Dumped capture it.
XmlNode *ObjectDumpMethod(XmlNode *container) {
    fputs("[dumped by method]", stdout);
    return container;
}

TEST(XmlContainer, CreateKeepsTheLowByteOfTheKind) {
    XmlNode *container = XmlContainerCreate(5);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->nodeType, XmlKindContainer);
    EXPECT_EQ(container->subType, 5);
    EXPECT_STREQ(container->name, "#container");
    EXPECT_EQ(container->nameToFree, 0U);
    EXPECT_EQ(container->valueToFree, 0U);
    XmlFree(container);

    // 0x100 plus 'S' (0x53) is 0x153; only the low byte 0x53 fits in subType, so a kind above 255
    // folds onto a lower one without any report.
    container = XmlContainerCreate(0x100 + XmlContainerKindRecordPointer);
    EXPECT_EQ(container->subType, 'S');
    XmlFree(container);
}

TEST(XmlContainer, CreatorsStoreTheirPayload) {
    XmlNode *integer = XmlContainerIntegerCreate(-42);
    EXPECT_EQ(integer->subType, XmlContainerKindInteger);
    // The number lives in internalValue and value stays null, unlike the pointer payloads below,
    // which are stored in value.
    EXPECT_EQ(integer->internalValue.l, -42);
    EXPECT_EQ(integer->value, nullptr);

    const char *text = "kept";
    XmlNode *string = XmlContainerStringCreate(text);
    EXPECT_EQ(string->subType, XmlContainerKindString);
    EXPECT_EQ(string->value, text);

    XmlNode *pointed = XmlElementCreate("x");
    XmlNode *pointer = XmlNodePointerCreate(pointed);
    EXPECT_EQ(pointer->subType, XmlContainerKindNodePointer);
    // The node's address itself is stored, cast to char *; nothing is cloned, so the container is
    // valid only as long as the pointed node is.
    EXPECT_EQ(pointer->value, reinterpret_cast<char *>(pointed));

    XmlNode *function = XmlContainerXmlFunctionCreate(&ObjectFreeMethod);
    EXPECT_EQ(function->subType, XmlContainerKindXmlFunction);
    EXPECT_EQ(reinterpret_cast<XmlContainerXmlFunction>(function->value), &ObjectFreeMethod);

    const char *typeName = "Widget";
    XmlNode *object = XmlContainerObjectCreate(typeName);
    EXPECT_EQ(object->subType, XmlContainerKindObject);
    // The comparison is of addresses: the type name is shared with the caller and must outlive the
    // container.
    EXPECT_EQ(object->custom.v, typeName);
    EXPECT_EQ(object->value, nullptr);

    // These creators leave valueToFree at 0, so XmlFree releases the container and not its
    // payload. That is why the pointed element is released separately below.
    for (XmlNode *container : {integer, string, pointer, function, object}) {
        EXPECT_EQ(container->valueToFree, 0U);
        XmlFree(container);
    }
    XmlFree(pointed);
}

TEST(XmlContainer, BufferContainerOwnsACopy) {
    char source[] = "abc";
    XmlNode *container = XmlContainerBufferCreate(source);
    EXPECT_EQ(container->subType, XmlContainerKindBuffer);
    EXPECT_EQ(container->valueToFree, 1U);
    // Changing the source after the creation tells a copy from a shared pointer: a shared one
    // would now read "zbc".
    source[0] = 'z';
    EXPECT_STREQ(XmlContainerBufferString(container), "abc");
    XmlFree(container);

    // A null text still gives a real, empty Buffer, so XmlContainerBufferString yields "" and
    // callers need no null check for this kind.
    container = XmlContainerBufferCreate(nullptr);
    const auto *payload = reinterpret_cast<Buffer *>(container->value);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->length, 0);
    EXPECT_EQ(payload->size, 10);
    EXPECT_EQ(payload->incr, 10);
    EXPECT_STREQ(XmlContainerBufferString(container), "");
    XmlFree(container);
}

TEST(XmlContainer, FilePrint) {
    // The characters < and & come out as they are: a buffer's text is printed without escaping.
    XmlNode *buffer = XmlContainerBufferCreate("a<b&c");
    XmlNode *emptyBuffer = XmlContainerBufferCreate(nullptr);
    XmlNode *pointer = XmlNodePointerCreate(nullptr);
    XmlNode *integer = XmlContainerIntegerCreate(7);
    XmlSetAttribute(integer, "x", "1");
    XmlSetAttribute(integer, "y", "2");
    XmlNode *pointerWithAttribute = XmlNodePointerCreate(nullptr);
    // The output puts #iType, which marks a node pointer, before the attributes set on the node.
    XmlSetAttribute(pointerWithAttribute, "a", "b");
    XmlNode *renamed = XmlContainerStringCreate("payload");
    // A literal can serve as the name only while nameToFree is 0; otherwise XmlFree would try to
    // release static memory. The expected output also shows that a string payload is not printed.
    renamed->name = const_cast<char *>("slot");
    const struct {
        XmlNode *container;
        const char *expected;
    } cases[] = {
        {buffer, "<#container>a<b&c</#container>"},
        {emptyBuffer, "<#container></#container>"},
        {pointer, "<#container #iType=\"containerXmlNode\"></#container>"},
        {integer, "<#container x=\"1\" y=\"2\"></#container>"},
        {pointerWithAttribute, "<#container #iType=\"containerXmlNode\" a=\"b\"></#container>"},
        {renamed, "<slot></slot>"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FilePrinted(c.container), c.expected);
        XmlFree(c.container);
    }
}

TEST(XmlContainer, Dump) {
    XmlNode *pointed = XmlElementCreate("target");
    XmlNode *pointer = XmlNodePointerCreate(pointed);
    XmlNode *nullPointer = XmlNodePointerCreate(nullptr);
    XmlNode *integer = XmlContainerIntegerCreate(3);
    XmlNode *stringTable = XmlContainerCreate(XmlContainerKindStringTable);
    // No method is registered for "DumpT", so the dump falls back to the general form with the
    // type name in it. For the other kinds, only a node pointer has something after the arrow: the
    // pointed node's name, or null.
    XmlNode *object = XmlContainerObjectCreate("DumpT");
    const struct {
        XmlNode *container;
        const char *expected;
    } cases[] = {
        {pointer, "<#container> --><target>"},
        {nullPointer, "<#container> -->null"},
        {integer, "<#container> -->"},
        {stringTable, "<#container> -->"},
        {object, "<#container #type=DumpT> -->"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Dumped(c.container), c.expected);
        XmlFree(c.container);
    }
    XmlFree(pointed);
}

TEST(XmlContainer, ObjectMethodsAreFoundByTypeName) {
    // A method's key is the type name, a colon and the method name. The entries stay in a table
    // shared by the whole process, so tests that need a type without methods must use names
    // registered nowhere else.
    XmlContainerObjetSetMethod("MethodT:dump", &ObjectDumpMethod);
    XmlContainerObjetSetMethod("MethodT:free", &ObjectFreeMethod);
    XmlNode *object = XmlContainerObjectCreate("MethodT");
    EXPECT_EQ(Dumped(object), "[dumped by method]");
    // The lookup builds its key in the shared buffer XmlContainerBufName, which still holds the
    // last key after the dump. The next lookup overwrites it.
    EXPECT_STREQ(XmlContainerBufName->buf, "MethodT:dump");

    objectFreeCalls = 0;
    // The creator leaves this at 0, and with 0 XmlFree would not reach the "free" method.
    object->valueToFree = 1;
    XmlFree(object);
    EXPECT_EQ(objectFreeCalls, 1);

    XmlNode *unknown = XmlContainerObjectCreate("NoMethodsT");
    unknown->valueToFree = 1;
    XmlFree(unknown);
    // The count stays at 1 because "NoMethodsT:free" has no entry: an owned object of an
    // unregistered type is released without running another type's method.
    EXPECT_EQ(objectFreeCalls, 1);
}

TEST(XmlContainer, MethodTableGrowsPastItsFirstRoom) {
    static const char *const keys[] = {"G0:free", "G1:free", "G2:free",  "G3:free",
                                       "G4:free", "G5:free", "G6:free",  "G7:free",
                                       "G8:free", "G9:free", "G10:free", "G11:free"};
    for (const char *key : keys) {
        XmlContainerObjetSetMethod(key, &ObjectFreeMethod);
    }
    // At least 12 rather than exactly 12, since entries registered by other tests in the same
    // process are still in the table.
    EXPECT_GE(XmlContainerTypeTable->size, 12);
    objectFreeCalls = 0;
    // The first and the last key registered: one has to survive the growth and the other has to be
    // found after it.
    for (const char *typeName : {"G0", "G11"}) {
        XmlNode *object = XmlContainerObjectCreate(typeName);
        // Called directly, this runs the "free" method even though valueToFree is 0. The XmlFree
        // after it does not run it again, so two objects give two calls.
        XmlContainerValueFree(object);
        XmlFree(object);
    }
    EXPECT_EQ(objectFreeCalls, 2);
}

TEST(XmlContainer, OwnedNodePointerReleasesThePointedTree) {
    XmlNode *pointed = XmlElementCreate("a");
    XmlAppendChild(pointed, XmlTextCreate("t"));
    XmlNode *pointer = XmlNodePointerCreate(pointed);
    pointer->valueToFree = 1;
    const int before = XmlNodesFreeListLenght();
    XmlFree(pointer);
    // Released nodes go onto a free list, so its length counts them: the container, the element
    // "a" and its text make 3.
    EXPECT_EQ(XmlNodesFreeListLenght(), before + 3);
}

/* An owned node-pointer container pointing to `pointed`. */
XmlNode *OwningPointer(XmlNode *pointed) {
    XmlNode *pointer = XmlNodePointerCreate(pointed);
    // The creator never claims the pointed node; setting this by hand makes XmlFree follow the
    // pointer and release the tree behind it.
    pointer->valueToFree = 1;
    return pointer;
}

TEST(XmlContainer, ShortPointerChainIsReleasedInnermostFirst) {
    XmlNode *end = XmlElementCreate("end");
    XmlNode *inner = OwningPointer(end);
    XmlNode *outer = OwningPointer(inner);
    XmlFree(outer);
    // Each pointed node goes before the container that held it.
    EXPECT_EQ(XmlNodesFreeList, outer);
    // The free list is linked through nextSibling with the latest release at its head, so reading
    // outer, inner, end from the head means that end went first. The nodes can still be read here
    // because the list keeps them.
    EXPECT_EQ(outer->nextSibling, inner);
    EXPECT_EQ(inner->nextSibling, end);
}

TEST(XmlContainer, LongPointerChainsAreReleased) {
    // Deep enough that a release or a clone using one stack frame per link would risk running out
    // of stack.
    constexpr int links = 200000;
    // Containers pointing straight at containers, and containers under the elements they hold.
    XmlNode *direct = XmlElementCreate("end");
    XmlNode *nested = XmlElementCreate("end");
    for (int i = 0; i < links; i++) {
        // Each turn adds one node to direct, but two to nested: a container and the element
        // holding it.
        direct = OwningPointer(direct);
        XmlNode *holder = XmlElementCreate("h");
        XmlAppendChild(holder, OwningPointer(nested));
        nested = holder;
    }
    XmlNode *copy = XmlClone(direct);
    // Counted after the clone, which may itself take nodes from the free list and would upset the
    // differences below.
    const int before = XmlNodesFreeListLenght();
    XmlFree(direct);
    EXPECT_EQ(XmlNodesFreeListLenght(), before + links + 1);
    XmlFree(copy);
    // The same growth again shows that the clone copied the whole chain and owns it: 200001 nodes
    // for each chain, 400002 so far.
    EXPECT_EQ(XmlNodesFreeListLenght(), before + 2 * (links + 1));
    XmlFree(nested);
    // nested adds 2 * 200000 + 1 nodes, its last element included, which brings the total to
    // 800003.
    EXPECT_EQ(XmlNodesFreeListLenght(), before + 2 * (links + 1) + 2 * links + 1);
}

TEST(XmlContainer, OwnedDocumentReaderIsReleased) {
    XmlNode *container = XmlContainerCreate(XmlContainerKindDocumentReader);
    container->value = reinterpret_cast<char *>(BufferParserCreate());
    container->valueToFree = 1;
    XmlFree(container); // the sanitizer build reports a leaked reader
}

TEST(XmlContainer, RegExpContainerReleasesItsPattern) {
    // The pattern must come from the heap, because the container keeps it as its name and releases
    // it along with the compiled expression.
    XmlNode *container = XmlContainerRegExpCreate(strdup("b+"));
    EXPECT_EQ(container->subType, XmlContainerKindRegExp);
    EXPECT_STREQ(container->name, "b+");
    auto *regExp = reinterpret_cast<RegExp *>(container->value);
    ASSERT_NE(regExp, nullptr);
    EXPECT_EQ(RegExpExec(regExp, "abbc"), 1);
    container->valueToFree = 1;
    XmlFree(container); // the sanitizer build reports a leaked pattern or expression

    // The capture starts before the creation, so anything written about the bad pattern is caught
    // too; the check therefore searches for the message instead of comparing the whole text.
    testing::internal::CaptureStderr();
    XmlNode *broken = XmlContainerRegExpCreate(strdup("("));
    EXPECT_EQ(broken->value, nullptr);
    // With value null and ownership claimed, the release still goes to the regular expression
    // code, which reports the null instead of crashing.
    broken->valueToFree = 1;
    XmlFree(broken);
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_NE(written.find("No regular expression given to free!"), std::string::npos);
}

/* One table container released under a "freeMode"; the sanitizer build catches a wrong free
 * (static strings) and a missed one (a leak). */
struct FreeModeCase {
    const char *freeMode; /* null: no attribute */
    // When true, the release frees the keys, so the test must allocate them; when false they must
    // be literals.
    bool keysGo;
    bool valuesGo;
};

char *Entry(bool heap, const char *text) {
    // A heap copy that is not released shows up as a leak, and a literal that is released as a bad
    // free, so either mistake is caught.
    return heap ? strdup(text) : const_cast<char *>(text);
}

TEST(XmlContainer, StringTableFreeModes) {
    // The first character of the mode decides for the keys and the second for the values, and only
    // 'y' releases. A missing character counts as no: "y" frees the keys alone, while "xy" frees
    // the values alone.
    const FreeModeCase cases[] = {
        {nullptr, false, false}, {"yy", true, true}, {"ny", false, true}, {"yn", true, false},
        {"nn", false, false},    {"y", true, false}, {"", false, false},  {"xy", false, true},
    };
    for (const FreeModeCase &c : cases) {
        SCOPED_TRACE(c.freeMode == nullptr ? "none" : c.freeMode);
        StrSearchTable *table = StrSearchTableCreate(2, 2);
        StrSearchAdd(table, Entry(c.keysGo, "k2"), Entry(c.valuesGo, "v2"));
        StrSearchAdd(table, Entry(c.keysGo, "k1"), Entry(c.valuesGo, "v1"));
        // A null value has to be accepted in every mode, including those that release the values.
        StrSearchAdd(table, Entry(c.keysGo, "k3"), nullptr);
        XmlNode *container = XmlContainerCreate(XmlContainerKindStringTable);
        container->value = reinterpret_cast<char *>(table);
        container->valueToFree = 1;
        if (c.freeMode != nullptr) {
            XmlSetAttribute(container, "freeMode", c.freeMode);
        }
        XmlFree(container);
    }
}

TEST(XmlContainer, NodeTableReleasesNodeValues) {
    StrSearchTable *table = StrSearchTableCreate(2, 2);
    StrSearchAdd(table, const_cast<char *>("a"), reinterpret_cast<char *>(XmlElementCreate("x")));
    StrSearchAdd(table, const_cast<char *>("b"), reinterpret_cast<char *>(XmlElementCreate("y")));
    XmlNode *container = XmlContainerCreate(XmlContainerKindNodeTable);
    container->value = reinterpret_cast<char *>(table);
    container->valueToFree = 1;
    // The keys are literals, so the mode must keep them ('n') and release only the values, here as
    // nodes and not as plain strings.
    XmlSetAttribute(container, "freeMode", "ny");
    const int before = XmlNodesFreeListLenght();
    XmlFree(container);
    // the two values, the container, its attribute list and the attribute
    EXPECT_EQ(XmlNodesFreeListLenght(), before + 5);
}

TEST(XmlContainer, OwnedPayloadWithoutReleaseRuleIsReported) {
    // While a recorder is in place the report is stored and the program goes on; the death test
    // below shows the same report without one.
    ExceptRecorder recorder;
    for (int kind : {XmlContainerKindInteger, XmlContainerKindString, XmlContainerKindXmlFunction,
                     XmlContainerKindRecordPointer, 99}) {
        SCOPED_TRACE(kind);
        recorder.clear();
        XmlNode *container = XmlContainerCreate(kind);
        char payload[] = "payload";
        // The payload is a local array, so a release attempted in spite of the report would be a
        // bad free.
        container->value = payload;
        container->valueToFree = 1;
        XmlContainerValueFree(container);
        ASSERT_EQ(recorder.reports().size(), 1U);
        ExpectReport(recorder.reports()[0], "XmlContainer", "NF",
                     "Bad container subtype or not yet implemented", "", "", 2);
        EXPECT_EQ(container->value, payload);
        // Without this, XmlFree would try to release the payload again and make a second report.
        container->valueToFree = 0;
        XmlFree(container);
    }
}

// No recorder is in place here, so the report ends the process with code 1. EXPECT_EXIT runs the
// statement in a child process, and the test program itself goes on.
TEST(XmlContainerDeathTest, OwnedIntegerEndsTheProgram) {
    EXPECT_EXIT(
        {
            XmlNode *container = XmlContainerIntegerCreate(1);
            container->valueToFree = 1;
            XmlFree(container);
        },
        testing::ExitedWithCode(1),
        "\\*\\*\\* XmlContainer: NF : Bad container subtype or not yet implemented   \n");
}

} // namespace
