/*
 * Tests of SGML subtree copies, detaching, ordered insertion and structural comparison, down to
 * chains and towers of a million nodes.
 */
#include "SgmlNode.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

/* The tags (or texts) of a sibling chain from node on, joined by commas. */
std::string Chain(SgmlNode *node) {
    std::string text;
    for (; node != nullptr; node = node->next) {
        // The separator depends on the text collected so far, so a chain whose first node holds an
        // empty string shows no comma after it.
        if (!text.empty()) {
            text += ',';
        }
        // A node whose info1 is null shows as "-", which keeps the null pointer away from the
        // string append and still counts the node in the result.
        text += node->info1 == nullptr ? "-" : node->info1;
    }
    return text;
}

/* A mark tagged tag with the given attributes, in order, and one data child per text. */
SgmlNode *Mark(const char *tag, std::initializer_list<std::pair<const char *, const char *>> atts,
               std::initializer_list<const char *> texts = {}) {
    SgmlNode *mark = SgmlCreateMark(tag);
    // The order of the pairs matters to the callers: SgmlEqualSubTree is expected to tell {a, b}
    // from {b, a}.
    for (const auto &[name, value] : atts) {
        SgmlAddAtt(mark, name, value);
    }
    for (const char *text : texts) {
        SgmlAddData(mark, text);
    }
    return mark;
}

/* ==== Copying =============================================================================== */

TEST(SgmlCopy, MarkWithAttributesAndData) {
    SgmlNode *source = Mark("m", {{"a", "1"}, {"b", "2"}}, {"text"});
    source->cusType = 'c';
    source->cusSubType = 's';
    source->appli = 'p';
    source->cus1.d = 2.5;
    SgmlNode *copy = SgmlCopy(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->type, SgmlKindMark);
    EXPECT_STREQ(copy->info1, "m");
    // Equal text at a different address means that the copy has a string of its own, so either
    // tree can be changed or released without touching the other.
    EXPECT_NE(copy->info1, source->info1);
    // The attribute list hangs from info2.n, not among the children. The list's father is the
    // mark, and the attributes form a chain from the list's first.
    SgmlNode *list = copy->info2.n;
    ASSERT_NE(list, nullptr);
    EXPECT_NE(list, source->info2.n);
    EXPECT_EQ(list->father, copy);
    EXPECT_EQ(Chain(list->first), "a,b");
    EXPECT_STREQ(SgmlGetAttValById(copy, "b"), "2");
    EXPECT_NE(SgmlGetAttValById(copy, "b"), SgmlGetAttValById(source, "b"));
    ASSERT_NE(copy->first, nullptr);
    EXPECT_EQ(copy->first->type, SgmlKindData);
    EXPECT_STREQ(copy->first->info1, "text");
    EXPECT_EQ(copy->first->father, copy);
    EXPECT_EQ(copy->cusType, 'c');
    EXPECT_EQ(copy->cusSubType, 's');
    // Of the fields set by hand above, appli is the one that must not carry over: the source holds
    // 'p' and the copy starts again at 0.
    EXPECT_EQ(copy->appli, 0);
    EXPECT_EQ(copy->cus1.d, 2.5);
    // The addresses are compared here, not the characters: a template that the node does not own
    // is shared with the copy. OwnedTemplateIsCopied covers the other case.
    EXPECT_EQ(copy->format, source->format);
    EXPECT_TRUE(SgmlEqualSubTree(source, copy));
    SgmlFree(copy);
    SgmlFree(source);
}

TEST(SgmlCopy, IsDetached) {
    SgmlNode *father = Mark("f", {}, {"x", "y", "z"});
    // The middle child "y" is taken because its father, prev and next are all set in the source,
    // so a link copied by mistake would show in one of the three checks.
    SgmlNode *copy = SgmlCopy(father->first->next);
    EXPECT_EQ(copy->father, nullptr);
    EXPECT_EQ(copy->prev, nullptr);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_STREQ(copy->info1, "y");
    SgmlFree(copy);
    SgmlFree(father);
}

TEST(SgmlCopy, CommentBecomesDataWithTheCommentTemplate) {
    SgmlNode *comment = SgmlCreateNode(SgmlKindComment);
    comment->info1 = strdup("note");
    comment->format = SgmlNodeFormatComment;
    SgmlNode *copy = SgmlCopy(comment);
    ASSERT_NE(copy, nullptr);
    // The kind changes on the way: after a copy, the template alone still tells that the node was
    // a comment.
    EXPECT_EQ(copy->type, SgmlKindData);
    EXPECT_STREQ(copy->info1, "note");
    EXPECT_EQ(copy->format, SgmlNodeFormatComment);
    SgmlFree(copy);
    SgmlFree(comment);
}

TEST(SgmlCopy, EmptyMarkHoldingChildrenStaysEmpty) {
    SgmlNode *source = Mark("e", {}, {"kept"});
    // The child is added first and the mark set empty afterwards, which gives an empty mark that
    // still holds a child. Giving a child to an empty mark can turn its subType to 'S', as
    // SgmlAddSonTagBeforeGreater does, so this checks that copying the children does not lose the
    // 'E'.
    SgmlSetEmpty(source);
    SgmlNode *copy = SgmlCopy(source);
    EXPECT_EQ(copy->subType, 'E');
    EXPECT_EQ(copy->format, SgmlNodeFormatEmptyMark);
    EXPECT_EQ(Chain(copy->first), "kept");
    SgmlFree(copy);
    SgmlFree(source);
}

TEST(SgmlCopy, OwnedTemplateIsCopied) {
    SgmlNode *source = SgmlDataCreate("d");
    source->format = strdup("[%s]");
    // The flag says that the node owns its template and releases it. The copy therefore needs the
    // flag and a duplicate string: with the same pointer in both nodes, the two releases below
    // would free it twice.
    source->formatToFree = 1;
    SgmlNode *copy = SgmlCopy(source);
    EXPECT_EQ(copy->formatToFree, 1U);
    EXPECT_NE(copy->format, source->format);
    EXPECT_STREQ(copy->format, "[%s]");
    SgmlFree(copy);
    SgmlFree(source);
}

TEST(SgmlCopy, KindsWithoutACopyRule) {
    EXPECT_EQ(SgmlCopy(nullptr), nullptr);
    for (char kind : {'c', 'I', 'l', 'X'}) {
        SgmlNode *node = SgmlCreateNode(kind);
        EXPECT_EQ(SgmlCopy(node), nullptr) << kind;
        SgmlFree(node);
    }
    /* Under a mark such a child is left out of the copy. */
    SgmlNode *mark = Mark("m", {}, {"a"});
    // The container stands between two data nodes so that a copy which stopped at it would give
    // "a" instead of "a,b".
    SgmlAddLast(mark, SgmlContainerCreate(3));
    SgmlAddData(mark, "b");
    SgmlNode *copy = SgmlCopy(mark);
    EXPECT_EQ(Chain(copy->first), "a,b");
    SgmlFree(copy);
    SgmlFree(mark);
}

TEST(SgmlCopy, DataWithoutTextAndAttributeList) {
    SgmlNode *empty = SgmlCreateData();
    SgmlNode *copy = SgmlCopy(empty);
    // A missing text stays null and does not become an empty string. Two data nodes without text
    // count as equal.
    EXPECT_EQ(copy->info1, nullptr);
    EXPECT_TRUE(SgmlEqualSubTree(empty, copy));
    SgmlFree(copy);
    SgmlFree(empty);
    SgmlNode *mark = Mark("m", {{"x", "1"}});
    // An attribute list can be copied on its own. The result belongs to no mark, so it is released
    // separately.
    SgmlNode *listCopy = SgmlCopy(mark->info2.n);
    EXPECT_EQ(listCopy->type, SgmlKindAttList);
    EXPECT_EQ(Chain(listCopy->first), "x");
    SgmlFree(listCopy);
    SgmlFree(mark);
}

TEST(SgmlCopy, XmlCloneHandsSgmlNodesToSgmlCopy) {
    SgmlNode *source = Mark("m", {{"a", "1"}}, {"x"});
    XmlNode *clone = XmlClone(XmlFromSgml(source));
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, XmlFromSgml(source));
    EXPECT_EQ(clone->nodeType, XmlKindSgml);
    EXPECT_EQ(SgmlEqualSubTree(SgmlFromXml(clone), source), 1);
    SgmlNode *container = SgmlContainerCreate(1);
    // A container has no copy rule in SgmlCopy, and its null comes back through XmlClone
    // unchanged.
    EXPECT_EQ(XmlClone(XmlFromSgml(container)), nullptr);
    XmlFree(clone);
    SgmlFree(container);
    SgmlFree(source);
}

TEST(SgmlCopy, CopyChildrenAppends) {
    SgmlNode *source = Mark("s", {}, {"a", "b"});
    SgmlNode *target = Mark("t", {}, {"0"});
    EXPECT_EQ(SgmlCopyChildren(target, source), target);
    EXPECT_EQ(Chain(target->first), "0,a,b");
    EXPECT_EQ(Chain(source->first), "a,b");
    // A null source is not an error: the target comes back as it was, and the next line releases
    // it as usual.
    EXPECT_EQ(SgmlCopyChildren(target, nullptr), target);
    SgmlFree(target);
    SgmlFree(source);
}

TEST(SgmlCopy, DeepAndLongTrees) {
    SgmlNode *root = SgmlCreateMark("r");
    SgmlNode *node = root;
    for (int i = 0; i < 100000; i++) {
        // The depth rests on SgmlAddLast returning the node it added: each round then hangs the
        // next mark one level lower, beside the "t" of the mark above.
        node = SgmlAddLast(node, Mark("d", {{"i", "v"}}, {"t"}));
    }
    for (int i = 0; i < 100000; i++) {
        // These join the one "d" mark already under the root, which ends up with 100001 children,
        // so the same tree is both deep and long.
        SgmlAddData(root, "s");
    }
    SgmlNode *copy = SgmlCopy(root);
    EXPECT_TRUE(SgmlEqualSubTree(root, copy));
    // node is still the last mark added, so the trees now differ at the far end of the tower and a
    // comparison that gave up early would miss it.
    SgmlSetTag(node, "changed");
    EXPECT_FALSE(SgmlEqualSubTree(root, copy));
    SgmlFree(copy);
    SgmlFree(root);
}

/* ==== Detaching ============================================================================= */

TEST(SgmlCut, ClosesTheGap) {
    struct Case {
        int victim;
        const char *remaining;
    } cases[] = {{0, "b,c"}, {1, "a,c"}, {2, "a,b"}};
    for (const Case &c : cases) {
        SgmlNode *father = Mark("f", {}, {"a", "b", "c"});
        // victim counts from 0 and SgmlGetSonNumber from 1: victim 1 asks for son 2, which is "b",
        // and leaves "a,c". The three cases cover the father's first pointer, the inner links and
        // the father's last pointer.
        SgmlNode *victim = SgmlGetSonNumber(father, c.victim + 1);
        EXPECT_EQ(SgmlCut(victim), victim);
        EXPECT_EQ(victim->father, nullptr);
        EXPECT_EQ(victim->next, nullptr);
        EXPECT_EQ(victim->prev, nullptr);
        EXPECT_EQ(Chain(father->first), c.remaining);
        EXPECT_EQ(father->first->prev, nullptr);
        EXPECT_EQ(father->last->next, nullptr);
        SgmlFree(victim);
        SgmlFree(father);
    }
    SgmlNode *father = Mark("f", {}, {"only"});
    SgmlCutAndFree(father->first);
    // With its only child gone, the father must lose both end pointers, or one of them would lead
    // to the released node.
    EXPECT_EQ(father->first, nullptr);
    EXPECT_EQ(father->last, nullptr);
    SgmlFree(father);
}

TEST(SgmlCut, AttributeListAndFatherlessNode) {
    EXPECT_EQ(SgmlCut(nullptr), nullptr);
    SgmlNode *mark = Mark("m", {{"a", "1"}});
    SgmlNode *list = mark->info2.n;
    EXPECT_EQ(SgmlCut(list), list);
    // The list is reached through the mark's info2.n and not through the child chain, so detaching
    // it has to clear that pointer.
    EXPECT_EQ(mark->info2.n, nullptr);
    EXPECT_EQ(list->father, nullptr);
    SgmlFree(list);
    SgmlNode *a = SgmlCreateMark("a");
    SgmlNode *b = SgmlInsertAfter(a, SgmlCreateMark("b"));
    // Without a father the node comes back still linked to its siblings: SgmlCut does not take a
    // node out of a loose chain.
    EXPECT_EQ(SgmlCut(b), b);
    EXPECT_EQ(b->prev, a);
    EXPECT_EQ(a->next, b);
    // The release starts at a and takes b along through the chain, so b must not be freed again.
    SgmlFreeWithMode(a, 'B');
    SgmlFree(mark);
}

/* ==== Ordered insertion ===================================================================== */

TEST(SgmlInsertTagBeforeGreater, KeepsTheChainInTagOrder) {
    struct Case {
        const char *tag;
        const char *expected;
        int position; /* 1-based place of the new node */
    } cases[] = {{"c", "b,c,d", 2},
                 {"d", "b,d,d", 3},
                 {"a", "a,b,d", 1},
                 {"e", "b,d,e", 3},
                 {"b", "b,b,d", 2}};
    for (const Case &c : cases) {
        SgmlNode *father = SgmlCreateMark("f");
        SgmlAddLast(father, SgmlCreateMark("b"));
        SgmlAddLast(father, SgmlCreateMark("d"));
        SgmlNode *added = SgmlCreateMark(c.tag);
        // The call gets the first child, not the father. For "a" the new node goes in front of it,
        // so the father's first pointer has to move as well.
        EXPECT_EQ(SgmlInsertTagBeforeGreater(father->first, added), added);
        EXPECT_EQ(Chain(father->first), c.expected) << c.tag;
        // The tags alone cannot tell two equal nodes apart. The position does: the new "d" is
        // third in "b,d,d" and the new "b" second in "b,b,d", so a new node goes behind those with
        // the same tag.
        EXPECT_EQ(SgmlGetSonNumber(father, c.position), added) << c.tag;
        EXPECT_EQ(father->first->prev, nullptr);
        EXPECT_EQ(father->last->next, nullptr);
        SgmlFree(father);
    }
    SgmlNode *mark = SgmlCreateMark("x");
    // A refused call leaves the mark with the caller, who releases it once below.
    EXPECT_EQ(SgmlInsertTagBeforeGreater(nullptr, mark), nullptr);
    EXPECT_EQ(SgmlInsertTagBeforeGreater(mark, nullptr), nullptr);
    SgmlFree(mark);
}

TEST(SgmlAddSonTagBeforeGreater, InsertsAmongTheChildren) {
    SgmlNode *father = SgmlCreateEmptyMark("f");
    SgmlNode *m = SgmlAddSonTagBeforeGreater(father, SgmlCreateMark("m"));
    EXPECT_EQ(father->first, m);
    // The father was created as an empty mark. Its first child takes the path without siblings to
    // compare with, and turns the subType to 'S'.
    EXPECT_EQ(father->subType, 'S');
    SgmlAddSonTagBeforeGreater(father, SgmlCreateMark("z"));
    SgmlAddSonTagBeforeGreater(father, SgmlCreateMark("a"));
    SgmlAddSonTagBeforeGreater(father, SgmlCreateMark("n"));
    EXPECT_EQ(Chain(father->first), "a,m,n,z");
    EXPECT_EQ(father->last->next, nullptr);
    EXPECT_EQ(SgmlAddSonTagBeforeGreater(nullptr, m), nullptr);
    EXPECT_EQ(SgmlAddSonTagBeforeGreater(father, nullptr), nullptr);
    SgmlFree(father);
}

/* ==== Comparison ============================================================================ */

TEST(SgmlEqual, Attributes) {
    SgmlNode *a1 = SgmlCreateAtt("a", "1");
    SgmlNode *a1again = SgmlCreateAtt("a", "1");
    SgmlNode *a2 = SgmlCreateAtt("a", "2");
    SgmlNode *b1 = SgmlCreateAtt("b", "1");
    EXPECT_EQ(SgmlEqualAtt(nullptr, nullptr), 1);
    EXPECT_EQ(SgmlEqualAtt(a1, nullptr), 0);
    EXPECT_EQ(SgmlEqualAtt(nullptr, a1), 0);
    EXPECT_EQ(SgmlEqualAtt(a1, a1again), 1);
    EXPECT_EQ(SgmlEqualAtt(a1, a2), 0);
    EXPECT_EQ(SgmlEqualAtt(a1, b1), 0);
    EXPECT_EQ(SgmlEqualSubTree(a1, a1again), 1);
    EXPECT_EQ(SgmlEqualSubListAtt(nullptr, nullptr), 1);
    EXPECT_EQ(SgmlEqualSubListAtt(a1, nullptr), 0);
    EXPECT_EQ(SgmlEqualSubListAtt(nullptr, a1), 0);
    for (SgmlNode *node : {a1, a1again, a2, b1}) {
        SgmlFree(node);
    }
}

TEST(SgmlEqual, Marks) {
    struct Case {
        SgmlNode *left;
        SgmlNode *right;
        int equal;
    } cases[] = {
        {Mark("m", {{"a", "1"}, {"b", "2"}}, {"x"}), Mark("m", {{"a", "1"}, {"b", "2"}}, {"x"}), 1},
        {Mark("m", {{"a", "1"}, {"b", "2"}}), Mark("m", {{"b", "2"}, {"a", "1"}}), 0},
        {Mark("m", {{"a", "1"}}), Mark("m", {{"a", "1"}, {"b", "2"}}), 0},
        {Mark("m", {{"a", "1"}}), Mark("m", {}), 0},
        {Mark("m", {}), Mark("n", {}), 0},
        {Mark("m", {}, {"x"}), Mark("m", {}, {"y"}), 0},
        {Mark("m", {}, {"x"}), Mark("m", {}, {"x", "y"}), 0},
        {Mark("m", {}, {"x", "y"}), Mark("m", {}, {"x"}), 0},
        {Mark("m", {}), Mark("m", {}, {"x"}), 0},
        {Mark("m", {}, {"x"}), Mark("m", {}), 0},
        {Mark("m", {}), Mark("m", {}), 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SgmlEqualSubTree(c.left, c.right), c.equal)
            << Chain(c.left->first) << " / " << Chain(c.right->first);
        // Each pair is compared both ways round, which catches a comparison that stops at the end
        // of the left list when the right one goes on.
        EXPECT_EQ(SgmlEqualSubTree(c.right, c.left), c.equal);
    }
    EXPECT_EQ(SgmlEqualMark(cases[1].left, cases[1].right), 0);
    // The pair in row 5 differs only in its child's text, so SgmlEqualMark leaves the children
    // out, while row 1 shows that it minds the order of attributes. Both checks go by row number:
    // a row added above them shifts what they test.
    EXPECT_EQ(SgmlEqualMark(cases[5].left, cases[5].right), 1);
    EXPECT_EQ(SgmlEqualMark(nullptr, nullptr), 1);
    EXPECT_EQ(SgmlEqualMark(cases[0].left, nullptr), 0);
    for (const Case &c : cases) {
        SgmlFree(c.left);
        SgmlFree(c.right);
    }
}

TEST(SgmlEqual, OtherKindsAndNulls) {
    SgmlNode *comment = SgmlCreateNode(SgmlKindComment);
    // A kind without a comparison rule is unequal even to itself, so a result of 0 does not by
    // itself mean that two trees differ.
    EXPECT_EQ(SgmlEqualSubTree(comment, comment), 0);
    SgmlNode *data = SgmlDataCreate("x");
    SgmlNode *mark = SgmlCreateMark("x");
    EXPECT_EQ(SgmlEqualSubTree(data, mark), 0);
    EXPECT_EQ(SgmlEqualSubTree(nullptr, nullptr), 1);
    EXPECT_EQ(SgmlEqualSubTree(data, nullptr), 0);
    EXPECT_EQ(SgmlEqualSubTree(nullptr, data), 0);
    SgmlNode *textless = SgmlCreateData();
    EXPECT_EQ(SgmlEqualSubTree(textless, data), 0);
    EXPECT_EQ(SgmlEqualListSubTree(nullptr, nullptr), 1);
    EXPECT_EQ(SgmlEqualListSubTree(data, nullptr), 0);
    for (SgmlNode *node : {comment, data, mark, textless}) {
        SgmlFree(node);
    }
}

TEST(SgmlEqual, ListsOfAMillionSiblings) {
    constexpr int count = 1000000;
    SgmlNode *heads[2];
    SgmlNode *tails[2];
    for (int side = 0; side < 2; side++) {
        heads[side] = tails[side] = SgmlDataCreate("x");
        for (int i = 1; i < count; i++) {
            // Each node is added behind the current tail, so building takes no walk along the
            // chain. The head counts as the first node, hence the loop starts at 1.
            tails[side] = SgmlInsertAfter(tails[side], SgmlDataCreate("x"));
        }
    }
    EXPECT_EQ(SgmlEqualListSubTree(heads[0], heads[1]), 1);
    EXPECT_EQ(SgmlEqualSubTree(heads[0], heads[1]), 1);
    // The difference sits in the last node, so the list comparison must go through the whole chain
    // to find it.
    SgmlPutData(tails[1], "y");
    EXPECT_EQ(SgmlEqualListSubTree(heads[0], heads[1]), 0);
    SgmlFreeWithMode(heads[0], 'B');
    SgmlFreeWithMode(heads[1], 'B');
}

/* Chains and towers of a million nodes: copies, comparisons and releases walk on the heap. */
constexpr size_t Million = 1000000;

TEST(DeepSgml, MillionSiblingChainIsCopiedComparedAndReleased) {
    SgmlNode *mark = SgmlCreateMark("r");
    for (size_t i = 0; i < Million; i++) {
        // Neighbours differ, so a copy that dropped or swapped a node would not pass as equal, as
        // it might with a million identical texts.
        SgmlAddData(mark, i % 2 == 0 ? "even" : "odd");
    }
    SgmlNode *copy = SgmlCopy(mark);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SgmlCard(copy), static_cast<int>(Million));
    EXPECT_EQ(SgmlEqualSubTree(mark, copy), 1);
    EXPECT_EQ(SgmlEqualListSubTree(mark->first, copy->first), 1);

    SgmlPutData(copy->last, "changed");
    EXPECT_EQ(SgmlEqualSubTree(mark, copy), 0);
    EXPECT_EQ(SgmlEqualListSubTree(mark->first, copy->first), 0);

    /* The copy's chain, detached, goes in one release of its first node. */
    SgmlNode *chain = copy->first;
    // The father lets go of both ends before the release. Otherwise SgmlCard and SgmlFree below
    // would follow pointers to nodes already freed.
    copy->first = nullptr;
    copy->last = nullptr;
    SgmlFreeWithMode(chain, 'B');
    EXPECT_EQ(SgmlCard(copy), 0);
    SgmlFree(copy);
    SgmlFree(mark);
}

TEST(DeepSgml, MillionLevelTowerIsCopiedComparedAndReleased) {
    SgmlNode *root = SgmlCreateMark("m");
    SgmlNode *node = root;
    // The root is the first level, so the loop adds 999999 marks to make a million.
    for (size_t i = 1; i < Million; i++) {
        SgmlNode *child = SgmlCreateMark("m");
        SgmlAddAtt(child, "level", "deep");
        SgmlAddLast(node, child);
        node = child;
    }
    SgmlAddData(node, "bottom");
    SgmlNode *copy = SgmlCopy(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SgmlEqualSubTree(root, copy), 1);

    SgmlNode *bottom = copy;
    // Each mark in the tower has a single child, so following first leads straight down and ends
    // at the data node "bottom".
    while (bottom->first != nullptr) {
        bottom = bottom->first;
    }
    SgmlPutData(bottom, "changed");
    EXPECT_EQ(SgmlEqualSubTree(root, copy), 0);
    SgmlFree(copy);
    SgmlFree(root);
}

} // namespace
