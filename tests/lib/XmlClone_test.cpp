/*
 * Tests of deep copies of XML subtrees: which strings are copied and which shared, the kind
 * fields and flags, document types, containers and very deep trees.
 */
#include "XmlNode.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// A node-pointer container keeps its target in the value field, which is typed as a string, hence
// the cast.
XmlNode *Pointed(XmlNode *container) {
    return reinterpret_cast<XmlNode *>(container->value);
}

TEST(XmlClone, NullGivesNull) {
    EXPECT_EQ(XmlClone(nullptr), nullptr);
}

TEST(XmlClone, LeafGetsItsOwnStrings) {
    XmlNode *leaf = XmlLeafCreate("value", "hi");
    XmlNode *copy = XmlClone(leaf);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, leaf);
    EXPECT_EQ(copy->nodeType, XmlKindElement);
    EXPECT_EQ(copy->subType, 1);
    EXPECT_STREQ(copy->name, "value");
    // The element's name is duplicated because the node owns it, as nameToFree shows. The text
    // node's "#text" below is a constant nobody frees, so there the pointer itself is shared.
    EXPECT_NE(copy->name, leaf->name);
    EXPECT_EQ(copy->nameToFree, 1U);
    XmlNode *text = copy->firstChild;
    ASSERT_NE(text, nullptr);
    EXPECT_NE(text, leaf->firstChild);
    EXPECT_EQ(text, copy->lastChild);
    EXPECT_EQ(text->parent, copy);
    EXPECT_EQ(text->name, leaf->firstChild->name); // the shared "#text" constant
    EXPECT_EQ(text->nameToFree, 0U);
    EXPECT_STREQ(text->value, "hi");
    EXPECT_NE(text->value, leaf->firstChild->value);
    EXPECT_EQ(text->valueToFree, 1U);
    EXPECT_EQ(copy->nextNode, text); // the copy's cursor stands on its first child
    // The source is released before the copy is read again, so a string still shared with it would
    // be dangling by then.
    XmlFree(leaf);
    EXPECT_STREQ(XmlLeafText(copy), "hi");
    XmlFree(copy);
}

TEST(XmlClone, AttributesAreCopiedInOrder) {
    XmlNode *reply = XmlElementCreate("reply");
    XmlSetAttribute(reply, "ur", "7");
    XmlSetAttribute(reply, "b", "2");
    XmlNode *copy = XmlClone(reply);
    // Attributes hang below a list node of their own, so the copy needs a new list that points
    // back to it as well as new attribute nodes.
    XmlNode *list = copy->attributes;
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list, reply->attributes);
    EXPECT_EQ(list->nodeType, XmlKindListAttributes);
    EXPECT_EQ(list->parent, copy);
    XmlNode *first = list->firstChild;
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, reply->attributes->firstChild);
    EXPECT_STREQ(first->name, "ur");
    EXPECT_STREQ(first->value, "7");
    EXPECT_NE(first->value, reply->attributes->firstChild->value);
    ASSERT_NE(first->nextSibling, nullptr);
    EXPECT_STREQ(first->nextSibling->name, "b");
    EXPECT_EQ(first->nextSibling, list->lastChild);
    EXPECT_EQ(reply->attributes->nextNode, nullptr); // the source list's cursor is exhausted
    XmlFree(reply);
    EXPECT_STREQ(XmlGetAttribute(copy, "ur"), "7");
    XmlFree(copy);
}

TEST(XmlClone, CopyIsDetached) {
    XmlNode *parent = XmlElementCreate("p");
    XmlAppendChild(parent, XmlElementCreate("a"));
    // The clone is taken from the middle child because it has a parent and a sibling on both
    // sides, so a link carried over by mistake would show.
    XmlNode *middle = XmlAppendChild(parent, XmlElementCreate("b"));
    XmlAppendChild(parent, XmlElementCreate("c"));
    XmlNode *copy = XmlClone(middle);
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_EQ(copy->previousSibling, nullptr);
    EXPECT_EQ(copy->nextSibling, nullptr);
    EXPECT_STREQ(copy->name, "b");
    // The copy belongs to no tree, so freeing the parent would not release it.
    XmlFree(copy);
    XmlFree(parent);
}

TEST(XmlClone, WalkOverTheSourceIsUndisturbed) {
    XmlNode *parent = XmlElementCreate("p");
    for (const char *name : {"a", "b", "c"}) {
        XmlNode *child = XmlAppendChild(parent, XmlElementCreate(name));
        XmlAppendChild(child, XmlTextCreate(name));
        XmlAppendChild(child, XmlElementCreate("inner"));
    }
    std::string visited;
    // The walk's position is stored in the parent itself. Cloning that parent inside the loop
    // would skip or repeat children if the copy used the same cursor, and the visited names would
    // no longer be "abc".
    parent->nextNode = parent->firstChild;
    while (XmlNode *child = XmlNextNode(parent)) {
        visited += child->name;
        // Each child has a text node and an "inner" element. Its cursor is put on the second, so
        // that a clone resetting it to the first child would be noticed.
        child->nextNode = child->lastChild; // a cursor in the middle of its own walk
        XmlFree(XmlClone(parent));
        XmlFree(XmlClone(child));
        EXPECT_EQ(child->nextNode, child->lastChild);
    }
    EXPECT_EQ(visited, "abc");
    XmlFree(parent);
}

TEST(XmlClone, KindFieldsAndFlags) {
    XmlNode *empty = XmlElementCreate("e");
    // The fields are set to non-zero values so that the copy shows which are carried over: subType
    // and cusType are, while cusSubType, appli and the two flags start again at 0.
    empty->subType = 2;
    empty->cusType = 'c';
    empty->cusSubType = 's';
    empty->appli = 'a';
    empty->unparsed = 1;
    empty->nodeSpecific = 1;
    XmlNode *copy = XmlClone(empty);
    EXPECT_EQ(copy->subType, 2);
    EXPECT_EQ(copy->cusType, 'c');
    EXPECT_EQ(copy->cusSubType, 0);
    EXPECT_EQ(copy->appli, 0);
    EXPECT_EQ(copy->seltoSgmlType, 'X');
    EXPECT_EQ(copy->unparsed, 0U);
    EXPECT_EQ(copy->nodeSpecific, 0U);
    EXPECT_EQ(copy->nextNode, nullptr);
    XmlFree(copy);
    XmlFree(empty);
}

// The ownership flags decide between copying and sharing. A string the node does not own is shared
// by pointer and stays unowned in the copy; an owned one, like the comment's text, is duplicated
// and owned by the copy.
TEST(XmlClone, UnownedStringsAreShared) {
    XmlNode *text = XmlTextCreate(nullptr);
    XmlNode *textCopy = XmlClone(text);
    EXPECT_EQ(textCopy->value, text->value);
    EXPECT_EQ(textCopy->valueToFree, 0U);
    EXPECT_EQ(textCopy->nameToFree, 0U);

    XmlNode *instruction = XmlProcessingInstructionCreate("app", "go");
    XmlNode *instructionCopy = XmlClone(instruction);
    EXPECT_EQ(instructionCopy->nodeType, XmlKindProcessingInstruction);
    EXPECT_EQ(instructionCopy->name, instruction->name);
    EXPECT_EQ(instructionCopy->value, instruction->value);

    XmlNode *comment = XmlCommentCreate("c");
    XmlNode *commentCopy = XmlClone(comment);
    EXPECT_EQ(commentCopy->name, comment->name);
    EXPECT_NE(commentCopy->value, comment->value);
    EXPECT_STREQ(commentCopy->value, "c");
    EXPECT_EQ(commentCopy->valueToFree, 1U);

    // Source and copy are both freed, so a string owned by the two at once would be released
    // twice.
    for (XmlNode *node : {text, textCopy, instruction, instructionCopy, comment, commentCopy}) {
        XmlFree(node);
    }
}

TEST(XmlClone, DocumentTypeKeepsItsSubsetAndIdentifiers) {
    XmlNode *dtd = XmlDocumentTypeCreate("memo");
    XmlDocumentTypeSetPublic(dtd, "P", "memo.dtd");
    XmlNode *declaration = XmlElementCreate("elementType");
    XmlSetAttribute(declaration, "name", "para");
    XmlDocumentTypeAppendChild(dtd, declaration);
    XmlNode *copy = XmlClone(dtd);
    EXPECT_EQ(copy->subType, 3);
    // The identifier can be read as an attribute of the document type node, so it comes along with
    // the attributes. The declaration appended to the subset is found as the copy's first child,
    // with its own attributes.
    EXPECT_STREQ(XmlGetAttribute(copy, "SYSTEM"), "memo.dtd");
    ASSERT_NE(copy->firstChild, nullptr);
    EXPECT_STREQ(XmlGetAttribute(copy->firstChild, "name"), "para");
    XmlFree(dtd);
    XmlFree(copy);
}

// With valueToFree at 0 the payload belongs to someone else. Freeing copy and container leaves the
// target alone, and it is released once at the end.
TEST(XmlClone, UnownedContainersShareTheirPayload) {
    XmlNode *target = XmlElementCreate("t");
    XmlNode *pointer = XmlNodePointerCreate(target);
    XmlNode *string = XmlContainerStringCreate("s");
    for (XmlNode *container : {pointer, string}) {
        XmlNode *copy = XmlClone(container);
        EXPECT_EQ(copy->nodeType, XmlKindContainer);
        EXPECT_EQ(copy->subType, container->subType);
        EXPECT_EQ(copy->name, container->name);
        EXPECT_EQ(copy->value, container->value);
        EXPECT_EQ(copy->valueToFree, 0U);
        XmlFree(copy);
        XmlFree(container);
    }
    XmlFree(target);
}

TEST(XmlClone, OwnedContainersCopyTheirPayload) {
    XmlNode *buffer = XmlContainerBufferCreate("abc");
    XmlNode *bufferCopy = XmlClone(buffer);
    EXPECT_NE(bufferCopy->value, buffer->value);
    EXPECT_EQ(bufferCopy->valueToFree, 1U);
    EXPECT_STREQ(XmlContainerBufferString(bufferCopy), "abc");

    // The string is a heap copy because the flag set by hand next makes the node its owner, and
    // that is what causes the clone to duplicate it.
    XmlNode *string = XmlContainerStringCreate(strdup("s"));
    string->valueToFree = 1;
    XmlNode *stringCopy = XmlClone(string);
    EXPECT_NE(stringCopy->value, string->value);
    EXPECT_STREQ(stringCopy->value, "s");
    EXPECT_EQ(stringCopy->valueToFree, 1U);
    string->valueToFree = 0; // no release rule for strings: hand them back by hand
    stringCopy->valueToFree = 0;
    free(string->value);
    free(stringCopy->value);

    XmlNode *target = XmlLeafCreate("t", "x");
    XmlSetAttribute(target, "k", "v");
    XmlNode *pointer = XmlNodePointerCreate(target);
    // The container now owns its target, so the clone copies the whole subtree behind the pointer.
    // For the same reason the test does not free the target itself.
    pointer->valueToFree = 1;
    XmlNode *pointerCopy = XmlClone(pointer);
    ASSERT_NE(Pointed(pointerCopy), nullptr);
    EXPECT_NE(Pointed(pointerCopy), target);
    EXPECT_EQ(pointerCopy->valueToFree, 1U);
    EXPECT_STREQ(XmlLeafText(Pointed(pointerCopy)), "x");
    EXPECT_STREQ(XmlGetAttribute(Pointed(pointerCopy), "k"), "v");
    EXPECT_EQ(Pointed(pointerCopy)->parent, nullptr);

    for (XmlNode *node : {buffer, bufferCopy, string, stringCopy, pointer, pointerCopy}) {
        XmlFree(node);
    }
}

TEST(XmlClone, ContainersKeepWhatTheyCarry) {
    // An integer is kept in internalValue and an object in custom, not in value, so these fields
    // have to be copied separately from the string payload.
    XmlNode *integer = XmlContainerIntegerCreate(42);
    XmlNode *integerCopy = XmlClone(integer);
    EXPECT_EQ(integerCopy->internalValue.l, 42);
    EXPECT_EQ(integerCopy->valueToFree, 0U);

    XmlNode *object = XmlContainerObjectCreate("CloneT");
    XmlNode *objectCopy = XmlClone(object);
    EXPECT_EQ(objectCopy->custom.v, object->custom.v);

    // A payload the copy cannot duplicate is neither shared nor owned by it.
    XmlNode *reader = XmlContainerCreate(XmlContainerKindDocumentReader);
    char payload[] = "reader";
    reader->value = payload;
    // Claims ownership of a local array just to see how the clone reacts. Sharing the pointer
    // would give it two owners, so the copy gets neither the value nor the flag.
    reader->valueToFree = 1;
    XmlNode *readerCopy = XmlClone(reader);
    EXPECT_EQ(readerCopy->value, nullptr);
    EXPECT_EQ(readerCopy->valueToFree, 0U);
    // The payload is not heap memory, so the flag must be cleared before the node is freed below.
    reader->valueToFree = 0;

    for (XmlNode *node : {integer, integerCopy, object, objectCopy, reader, readerCopy}) {
        XmlFree(node);
    }
}

TEST(XmlClone, DeepTreeIsCopiedWithoutRecursion) {
    // A recursive copy would need one stack frame per level. At 100 bytes a frame, a million
    // levels would take about 100 MB, far beyond a usual stack.
    constexpr int depth = 1000000;
    XmlNode *root = XmlElementCreate("d");
    XmlNode *bottom = root;
    for (int level = 1; level < depth; level++) {
        // XmlAppendChild returns the child it added, so bottom moves down one level at a time. The
        // loop starts at 1 because the root is the first level.
        bottom = XmlAppendChild(bottom, XmlElementCreate("d"));
    }
    XmlAppendChild(bottom, XmlTextCreate("end"));
    XmlNode *copy = XmlClone(root);
    int levels = 0;
    XmlNode *node = copy;
    // The loop counts elements and stops at the text node, which must be the one placed at the
    // very bottom.
    while (node != nullptr && node->nodeType == XmlKindElement) {
        levels++;
        node = node->firstChild;
    }
    EXPECT_EQ(levels, depth);
    ASSERT_NE(node, nullptr);
    EXPECT_STREQ(node->value, "end");
    XmlFree(copy);
    XmlFree(root);
}

} // namespace
