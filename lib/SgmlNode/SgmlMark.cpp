/*
 * SgmlMark.cpp: SGML marks ('M'), with content ('S') or empty ('E').
 *
 * A mark owns a heap copy of its tag in info1. Its template says how it prints: with content,
 * empty in the SGML form, or empty in the XML form. An empty mark that receives a child through
 * SgmlAddLast becomes a mark with content.
 */
#include <stdlib.h>

#include "SgmlNodePrivate.h"

namespace {

/* A new mark of sub-kind subType and template *format holding a copy of tag (none for null);
 * null when no record or no copy of the tag could be had. The template is read only after the
 * first node creation has set the templates. */
SgmlNode *SgmlMarkCreate(const char *tag, char subType, char *const *format) {
    SgmlNode *mark = SgmlCreateNode(SgmlKindMark);
    if (mark == nullptr) {
        return nullptr;
    }
    mark->subType = subType;
    mark->format = *format;
    if (tag != nullptr) {
        mark->info1 = SgmlStrCopy(tag);
        if (mark->info1 == nullptr) {
            SgmlNodeBasicFree(mark);
            return nullptr;
        }
    }
    return mark;
}

SgmlNode *SgmlMarkSetEmpty(SgmlNode *node, char *format) {
    if (node->formatToFree) {
        free(node->format);
        node->formatToFree = 0;
    }
    node->format = format;
    node->subType = 'E';
    return node;
}

} // namespace

SgmlNode *SgmlCreateMark(const char *Gid) {
    return SgmlMarkCreate(Gid, 'S', &SgmlNodeFormatMark);
}

SgmlNode *SgmlCreateEmptyMark(const char *tag) {
    return SgmlMarkCreate(tag, 'E', &SgmlNodeFormatEmptyMark);
}

SgmlNode *XmlCreateEmptyMark(const char *tag) {
    return SgmlMarkCreate(tag, 'E', &XmlNodeFormatEmptyMark);
}

SgmlNode *SgmlSetEmpty(SgmlNode *node) {
    return SgmlMarkSetEmpty(node, SgmlNodeFormatEmptyMark);
}

SgmlNode *XmlSetEmpty(SgmlNode *node) {
    return SgmlMarkSetEmpty(node, XmlNodeFormatEmptyMark);
}

SgmlNode *SgmlIsEmpty(SgmlNode *n) {
    if (n != nullptr && n->type == SgmlKindMark && n->subType == 'E') {
        return n;
    }
    return nullptr;
}

SgmlNode *SgmlSetTag(SgmlNode *Node, const char *Gid) {
    char *tag = SgmlStrCopy(Gid);
    free(Node->info1);
    Node->info1 = tag;
    return Node;
}
