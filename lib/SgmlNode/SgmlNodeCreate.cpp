/*
 * SgmlNodeCreate.cpp: supply and release of SGML node records.
 *
 * SGML records come from a free list of their own, linked through next, and never go back to
 * the heap. Releasing walks the tree with an explicit stack instead of nesting one call per
 * child and per sibling, so trees of any depth and chains of any length can be released; the
 * records reach the free list in the same order as the nested description gives: a node's
 * attribute list, its children and (in mode 'B') its following siblings before the node itself.
 */
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "SgmlNodePrivate.h"

/* ==== Module state ========================================================================== */

SgmlNode *SgmlNodesFreeList = nullptr;
int SgmlNumberOfNodes = 0;

char *SgmlNodeFormatData = nullptr;
char *SgmlNodeFormatComment = nullptr;
char *SgmlNodeFormatMark = nullptr;
char *SgmlNodeFormatEmptyMark = nullptr;
char *XmlNodeFormatEmptyMark = nullptr;
char *SgmlNodeFormatAtt = nullptr;
char *SgmlNodeFormatDocTypeMarkup = nullptr;

namespace {

int firstCall = 1;

/* The storage of the templates: writable arrays, so that the format field needs no cast. */
char SgmlTemplateData[] = "%s";
char SgmlTemplateComment[] = "<!--%s-->";
char SgmlTemplateMark[] = "<%s%s>%s</%s>";
char SgmlTemplateEmptyMark[] = "<%s%s>";
char SgmlTemplateXmlEmptyMark[] = "<%s%s/>";
char SgmlTemplateAtt[] = " %s=\"%s\"";
char SgmlTemplateDocTypeMarkup[] = "<!DOCTYPE %s %s [%s]>";

/* ==== Release engine ======================================================================== */

/* Where a pending release resumes once the nested release it started is done. */
enum class SgmlReleaseStep : unsigned char { Start, AfterList, AfterChildren, Finish };

struct SgmlReleaseFrame {
    SgmlNode *node;
    int mode;
    SgmlReleaseStep step;
    bool contentOnly; /* SgmlFreeContent: stop once the node's content is gone */
};

/* Frames the release stack keeps between calls (64 KiB). */
constexpr size_t SgmlReleaseKeptFrames = 4096;

/* Kinds that own nothing, not even their children. */
bool SgmlOwnsNothing(char kind) {
    return kind == 'I' || kind == 'c' || kind == 'l';
}

/* Runs the release of one node; reused between calls so that releasing costs no allocation once
 * the stack has grown. Releasing never calls out of this unit, so the stack is never shared.
 * Without memory for the stack the program ends here: no exception leaves the library. */
void SgmlReleaseRun(SgmlNode *root, int mode, bool contentOnly) noexcept {
    static std::vector<SgmlReleaseFrame> stack;
    stack.clear();
    stack.push_back({root, mode, SgmlReleaseStep::Start, contentOnly});
    while (!stack.empty()) {
        SgmlReleaseFrame &frame = stack.back();
        SgmlNode *node = frame.node;
        switch (frame.step) {
        case SgmlReleaseStep::Start:
            if (SgmlOwnsNothing(node->type)) {
                frame.step = SgmlReleaseStep::AfterChildren;
                break;
            }
            if (node->type == SgmlKindAttribute) {
                free(node->info1);
                node->info1 = nullptr;
                free(node->info2.v);
                node->info2.v = nullptr;
            } else if (node->type == SgmlKindComment || node->type == SgmlKindData) {
                free(node->info1);
                node->info1 = nullptr;
            } else if (node->type == SgmlKindMark && node->info2.n != nullptr) {
                frame.step = SgmlReleaseStep::AfterList;
                stack.push_back({node->info2.n, 'A', SgmlReleaseStep::Start, false});
                break;
            }
            [[fallthrough]];
        case SgmlReleaseStep::AfterList:
            if (node->type == SgmlKindMark) {
                node->info2.n = nullptr;
                free(node->info1);
                node->info1 = nullptr;
            }
            if (node->formatToFree) {
                free(node->format);
                node->format = nullptr;
                node->formatToFree = 0;
            }
            if (node->first != nullptr) {
                frame.step = SgmlReleaseStep::AfterChildren;
                stack.push_back({node->first, 'B', SgmlReleaseStep::Start, false});
                break;
            }
            frame.step = SgmlReleaseStep::AfterChildren;
            [[fallthrough]];
        case SgmlReleaseStep::AfterChildren:
            if (!SgmlOwnsNothing(node->type)) {
                node->first = nullptr;
                node->last = nullptr;
            }
            if (frame.contentOnly) {
                stack.pop_back();
                break;
            }
            if (node->type == SgmlKindAttList) {
                if (node->father != nullptr) {
                    node->father->info2.n = nullptr;
                }
            } else if (frame.mode == 'A') {
                SgmlCloseGap(node->father, node->prev, node->next);
            } else if (node->next != nullptr) {
                frame.step = SgmlReleaseStep::Finish;
                stack.push_back({node->next, 'B', SgmlReleaseStep::Start, false});
                break;
            }
            [[fallthrough]];
        case SgmlReleaseStep::Finish:
            stack.pop_back(); /* frame is dangling from here on */
            SgmlNodeBasicFree(node);
            break;
        }
    }
    /* A long chain leaves a large stack behind: give it back rather than keep it for good. */
    if (stack.capacity() > SgmlReleaseKeptFrames) {
        std::vector<SgmlReleaseFrame>().swap(stack);
    }
}

} // namespace

/* ==== Supply ================================================================================ */

void SgmlCreateFreeInit(void) {
    firstCall = 0;
    SgmlNodeFormatData = SgmlTemplateData;
    SgmlNodeFormatComment = SgmlTemplateComment;
    SgmlNodeFormatMark = SgmlTemplateMark;
    SgmlNodeFormatEmptyMark = SgmlTemplateEmptyMark;
    XmlNodeFormatEmptyMark = SgmlTemplateXmlEmptyMark;
    SgmlNodeFormatAtt = SgmlTemplateAtt;
    SgmlNodeFormatDocTypeMarkup = SgmlTemplateDocTypeMarkup;
    SgmlNodesFreeList = nullptr;
    SgmlNumberOfNodes = 0;
}

SgmlNode *SgmlNodeBasicCreate(void) {
    auto *record = static_cast<SgmlNode *>(malloc(sizeof(SgmlNode)));
    if (record != nullptr) {
        SgmlNumberOfNodes++;
    }
    return record;
}

void SgmlNodeBasicFree(SgmlNode *n1) {
    n1->next = SgmlNodesFreeList;
    SgmlNodesFreeList = n1;
}

SgmlNode *SgmlCreateNode(int Ptype) {
    if (firstCall) {
        SgmlCreateFreeInit();
    }
    SgmlNode *node = SgmlNodesFreeList;
    if (node != nullptr) {
        SgmlNodesFreeList = node->next;
    } else {
        node = SgmlNodeBasicCreate();
        if (node == nullptr) {
            return nullptr;
        }
    }
    /* Every field is cleared, also those that no SGML operation reads. */
    *node = SgmlNode{};
    node->type = static_cast<char>(Ptype);
    node->format = SgmlNodeFormatData;
    node->XmlNodeType = XmlKindSgml;
    return node;
}

SgmlNode *SgmlContainerCreate(int s1) {
    SgmlNode *node = SgmlCreateNode(SgmlKindContainer);
    if (node != nullptr) {
        node->subType = static_cast<char>(s1);
    }
    return node;
}

/* ==== Release =============================================================================== */

void SgmlFreeContent(SgmlNode *noeud) {
    if (noeud != nullptr) {
        SgmlReleaseRun(noeud, 'A', true);
    }
}

void SgmlFreeWithMode(SgmlNode *noeud, int mode) {
    if (noeud != nullptr) {
        SgmlReleaseRun(noeud, mode, false);
    }
}

void SgmlFree(SgmlNode *noeud) {
    if (noeud != nullptr) {
        SgmlReleaseRun(noeud, 'A', false);
    }
}

void SgmlFreeChildren(SgmlNode *node) {
    if (node == nullptr) {
        return;
    }
    SgmlNode *child = node->first;
    while (child != nullptr) {
        SgmlNode *following = child->next;
        SgmlFree(child);
        child = following;
    }
}
