/*
 * XmlClone.cpp: deep copies of XML subtrees.
 *
 * A copy follows the ownership rules of its source: every string the source owned is copied
 * afresh, every string it did not own (constants such as "#text", a caller's strings) is shared.
 * The copy is detached whatever the source's position. Depth comes from the input, so the walk
 * keeps its own stack of frames instead of recursing; it visits and creates nodes in the same
 * order as a nested copy would (the node, a pointed node's copy, the children, the attributes).
 */
#include "XmlNode.h"

#include <stdlib.h>
#include <string.h>

#include "SgmlNode.h"
#include "XmlNodePrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

/* What a frame is doing: each step may hand one source node to a nested frame. */
enum class XmlCloneStep {
    PointedNode,        /* to copy the node an owned node-pointer container holds */
    PointedNodeAwaited, /* that copy is under way */
    Children,
    AttributeList, /* about to create the copy's attribute list */
    Attributes,
    Done,
};

struct XmlCloneFrame {
    XmlNode *source;
    XmlNode *copy;
    XmlNode *list; /* the copy's attribute list, once created */
    XmlNode *next; /* next source child or attribute to copy */
    XmlCloneStep step;
};

/* The payload copy of an owned container; the pointed node of kind 10 is copied by the walk. */
void XmlCloneContainerValue(const XmlNode *source, XmlNode *copy) {
    switch (source->subType) {
    case XmlContainerKindInteger:
        copy->value = source->value;
        copy->valueToFree = 1;
        break;
    case XmlContainerKindString:
        copy->value = strdup(source->value);
        copy->valueToFree = copy->value != nullptr;
        break;
    case XmlContainerKindBuffer:
        copy->value =
            reinterpret_cast<char *>(BufferClone(reinterpret_cast<const Buffer *>(source->value)));
        copy->valueToFree = copy->value != nullptr;
        break;
    case XmlContainerKindNodePointer:
        copy->valueToFree = 1;
        break;
    default:
        // Readers, tables, expressions and objects are not copied: the copy holds no payload and
        // owns none, so releasing it leaves the source's payload alone.
        break;
    }
}

/* A new node with the source's own fields (kind, subType, cusType, name, value); null when no
 * record could be had. Children, attributes and a pointed node are left to the walk. */
XmlNode *XmlCloneFields(const XmlNode *source) {
    XmlNode *copy = XmlNodeCreate(source->nodeType);
    if (copy == nullptr) {
        return nullptr;
    }
    copy->subType = source->subType;
    copy->cusType = source->cusType;
    if (source->nodeType == XmlKindContainer) {
        // The integer of an integer container and the type name of an object container are
        // what those containers carry; a copy without them would not be a copy.
        if (source->subType == XmlContainerKindInteger) {
            copy->internalValue.l = source->internalValue.l;
        } else if (source->subType == XmlContainerKindObject) {
            copy->custom.v = source->custom.v;
        }
    }
    if (source->value != nullptr) {
        if (source->valueToFree == 0) {
            copy->value = source->value;
        } else if (source->nodeType != XmlKindContainer) {
            copy->value = strdup(source->value);
            copy->valueToFree = copy->value != nullptr;
        } else {
            XmlCloneContainerValue(source, copy);
        }
    }
    if (source->name != nullptr) {
        if (source->nameToFree != 0) {
            copy->name = strdup(source->name);
            copy->nameToFree = copy->name != nullptr;
        } else {
            copy->name = source->name;
        }
    }
    return copy;
}

/* A copy of an SGML node, which the SGML side makes with its own rules. */
XmlNode *XmlCloneSgml(XmlNode *source) {
    return XmlFromSgml(SgmlCopy(SgmlFromXml(source)));
}

/* The first step of a fresh frame on source. */
XmlCloneStep XmlCloneFirstStep(const XmlNode *source) {
    const bool holdsNode = source->nodeType == XmlKindContainer &&
                           source->subType == XmlContainerKindNodePointer &&
                           source->valueToFree != 0 && source->value != nullptr;
    return holdsNode ? XmlCloneStep::PointedNode : XmlCloneStep::Children;
}

/* Hands a finished copy to the frame that asked for it. */
void XmlCloneDeliver(XmlCloneFrame &frame, XmlNode *copy) {
    switch (frame.step) {
    case XmlCloneStep::Children:
        XmlAppendChild(frame.copy, copy);
        break;
    case XmlCloneStep::Attributes:
        XmlAppendChild(frame.list, copy);
        break;
    case XmlCloneStep::PointedNodeAwaited:
        frame.copy->value = reinterpret_cast<char *>(copy);
        frame.step = XmlCloneStep::Children;
        break;
    default:
        break;
    }
}

} // namespace

/* ==== Operations ============================================================================ */

XmlNode *XmlClone(XmlNode *x1) {
    if (x1 == nullptr) {
        return nullptr;
    }
    XmlNodeStack<XmlCloneFrame> stack;
    XmlNode *result = nullptr;
    /* Hands a finished copy to the frame on top, or makes it the result when there is none. */
    auto finish = [&stack, &result](XmlNode *copy) {
        if (stack.Empty()) {
            result = copy;
        } else {
            XmlCloneDeliver(stack.Top(), copy);
        }
    };
    /* Starts the copy of source; an SGML node (or a failed record) is finished at once. */
    auto begin = [&stack, &finish](XmlNode *source) {
        if (source->nodeType == XmlKindSgml) {
            finish(XmlCloneSgml(source));
            return;
        }
        XmlNode *copy = XmlCloneFields(source);
        if (copy == nullptr) {
            finish(nullptr);
            return;
        }
        if (!stack.Push({source, copy, nullptr, source->firstChild, XmlCloneFirstStep(source)})) {
            XmlFree(copy);
            finish(nullptr);
        }
    };

    begin(x1);
    while (!stack.Empty()) {
        XmlCloneFrame &frame = stack.Top(); /* invalidated by begin() */
        switch (frame.step) {
        case XmlCloneStep::PointedNode:
            frame.step = XmlCloneStep::PointedNodeAwaited;
            begin(reinterpret_cast<XmlNode *>(frame.source->value));
            break;
        case XmlCloneStep::PointedNodeAwaited: /* left by the delivery before the frame is back */
            frame.step = XmlCloneStep::Children;
            break;
        case XmlCloneStep::Children:
            if (frame.next == nullptr) {
                frame.step = XmlCloneStep::AttributeList;
            } else {
                XmlNode *child = frame.next;
                frame.next = child->nextSibling;
                begin(child);
            }
            break;
        case XmlCloneStep::AttributeList:
            frame.step = XmlCloneStep::Done;
            if (frame.source->attributes != nullptr) {
                frame.list = XmlListAttributesCreate();
                if (frame.list != nullptr) {
                    XmlSetListAttributes(frame.copy, frame.list);
                    frame.next = frame.source->attributes->firstChild;
                    frame.step = XmlCloneStep::Attributes;
                }
                /* The source list is walked with its own cursor, which ends exhausted. */
                frame.source->attributes->nextNode = nullptr;
            }
            break;
        case XmlCloneStep::Attributes:
            if (frame.next == nullptr) {
                frame.step = XmlCloneStep::Done;
            } else {
                XmlNode *attribute = frame.next;
                frame.next = attribute->nextSibling;
                begin(attribute);
            }
            break;
        case XmlCloneStep::Done: {
            XmlNode *copy = frame.copy;
            stack.Pop();
            finish(copy);
            break;
        }
        }
    }
    return result;
}
