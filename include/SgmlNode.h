/*
 * SgmlNode.h: the SGML side of the selto document tree.
 *
 * SGML nodes are ordinary node records (XmlNode, kind XmlKindSgml) seen through a second set of
 * field names, SgmlNode_Struct, which has the very layout of XmlNode_Struct: same member types,
 * widths and order. Pointers are converted between the two views with SgmlFromXml/XmlFromSgml.
 * The SGML kind of a node is the letter in type (SgmlKind...): marks with their attribute lists
 * and attributes, character data, comments and SGML containers.
 *
 * Ownership: a node owns its children and, for a mark, the attribute list hanging in info2. The
 * strings in info1 (and in info2 of an attribute) are always heap copies owned by the node;
 * format is owned only when formatToFree is set.
 *
 * Process-wide state: the SGML free list (released records never go back to the heap), the node
 * counter, the seven print templates set at first use and the SgmlCardStr buffer. Nothing here
 * is thread-safe.
 */
#ifndef SELTO_SGMLNODE_H
#define SELTO_SGMLNODE_H

#include <stddef.h>

#include "XmlNode.h"

/* ==== Node record =========================================================================== */

struct SgmlNode_Struct;

/* info2: value string of an attribute, attribute list of a mark. */
union uvl_type {
    char *v;
    struct SgmlNode_Struct *n;
    long l;
};

/* cus1: free for the caller (the object of an object container on the XML side). */
union uvni_type {
    char *v;
    struct SgmlNode_Struct *n;
    long i;
    double d;
    char tc[4];
};

struct SgmlNode_Struct {
    char type;                 /* SGML kind letter (SgmlKind...) */
    char subType;              /* mark: 'S' with content, 'E' empty; container: its kind */
    unsigned char XmlNodeType; /* 22 (XmlKindSgml) for every SGML node */
    unsigned char XmlSubType;  /* not used on the SGML side */
    char cusType;              /* free for the caller; copied by SgmlCopy */
    char cusSubType;           /* free for the caller; copied by SgmlCopy */
    char appli;                /* free for the application; never copied */
    struct SgmlNode_Struct *father;
    struct SgmlNode_Struct *first;
    struct SgmlNode_Struct *last;
    struct SgmlNode_Struct *prev;
    struct SgmlNode_Struct *next; /* free-list link while the record is free */
    struct SgmlNode_Struct *W3CnextNode;
    char *format; /* print template (SgmlNodeFormat...) */
    char *info1;  /* tag of a mark, name of an attribute, text of data */
    char *xmlValue;
    struct SgmlNode_Struct *XmlAttributes;
    union uvl_type info2;
    union uvni_type cus1;
    unsigned int formatToFree : 1;
    unsigned int valueToFree : 1;
    unsigned int nameToFree : 1;
    unsigned int unParsed : 1;
    unsigned int isTempData : 1;
    unsigned int xmlNodeTypeSpecific : 1;
    unsigned int XmlNodeSpecific : 1;
};

typedef struct SgmlNode_Struct SgmlNode;

/* The two views must stay interchangeable field for field (bit-fields are checked by the tests). */
static_assert(sizeof(SgmlNode) == sizeof(XmlNode), "SGML and XML views differ in size");
static_assert(sizeof(union uvl_type) == sizeof(union sgml_uvl_type), "info2 view differs");
static_assert(sizeof(union uvni_type) == sizeof(union xml_uvni_type), "cus1 view differs");
static_assert(offsetof(SgmlNode, type) == offsetof(XmlNode, seltoSgmlType));
static_assert(offsetof(SgmlNode, subType) == offsetof(XmlNode, seltoSgmlSubType));
static_assert(offsetof(SgmlNode, XmlNodeType) == offsetof(XmlNode, nodeType));
static_assert(offsetof(SgmlNode, XmlSubType) == offsetof(XmlNode, subType));
static_assert(offsetof(SgmlNode, cusType) == offsetof(XmlNode, cusType));
static_assert(offsetof(SgmlNode, cusSubType) == offsetof(XmlNode, cusSubType));
static_assert(offsetof(SgmlNode, appli) == offsetof(XmlNode, appli));
static_assert(offsetof(SgmlNode, father) == offsetof(XmlNode, parent));
static_assert(offsetof(SgmlNode, first) == offsetof(XmlNode, firstChild));
static_assert(offsetof(SgmlNode, last) == offsetof(XmlNode, lastChild));
static_assert(offsetof(SgmlNode, prev) == offsetof(XmlNode, previousSibling));
static_assert(offsetof(SgmlNode, next) == offsetof(XmlNode, nextSibling));
static_assert(offsetof(SgmlNode, W3CnextNode) == offsetof(XmlNode, nextNode));
static_assert(offsetof(SgmlNode, format) == offsetof(XmlNode, format));
static_assert(offsetof(SgmlNode, info1) == offsetof(XmlNode, name));
static_assert(offsetof(SgmlNode, xmlValue) == offsetof(XmlNode, value));
static_assert(offsetof(SgmlNode, XmlAttributes) == offsetof(XmlNode, attributes));
static_assert(offsetof(SgmlNode, info2) == offsetof(XmlNode, internalValue));
static_assert(offsetof(SgmlNode, cus1) == offsetof(XmlNode, custom));

/* The same record seen through the other set of field names. */
inline SgmlNode *SgmlFromXml(XmlNode *x1) {
    return reinterpret_cast<SgmlNode *>(x1);
}
inline XmlNode *XmlFromSgml(SgmlNode *n1) {
    return reinterpret_cast<XmlNode *>(n1);
}

/* SGML kind letters (type). 'I' and 'l' are known to the release but made by no creator. */
constexpr char SgmlKindMark = 'M';
constexpr char SgmlKindAttribute = 'A';
constexpr char SgmlKindAttList = 'L';
constexpr char SgmlKindData = 'D';
constexpr char SgmlKindComment = 'C';
constexpr char SgmlKindContainer = 'c';
constexpr char SgmlKindXml = 'X';

/* ==== Module state ========================================================================== */

extern SgmlNode *SgmlNodesFreeList; /* head of the free list, linked through next */
extern int SgmlNumberOfNodes;       /* records obtained from the heap */

/* Print templates, set by SgmlCreateFreeInit (null before the first SGML node is made). No
 * printer reads them; they travel with the nodes. */
extern char *SgmlNodeFormatData;          /* "%s" */
extern char *SgmlNodeFormatComment;       /* "<!--%s-->" */
extern char *SgmlNodeFormatMark;          /* "<%s%s>%s</%s>" */
extern char *SgmlNodeFormatEmptyMark;     /* "<%s%s>" */
extern char *XmlNodeFormatEmptyMark;      /* "<%s%s/>" */
extern char *SgmlNodeFormatAtt;           /* " %s=\"%s\"" */
extern char *SgmlNodeFormatDocTypeMarkup; /* "<!DOCTYPE %s %s [%s]>" */

/* ==== Supply and release ==================================================================== */

/* Resets the module: empty free list (its records are dropped), counter 0, templates set. */
void SgmlCreateFreeInit(void);
/* A record from the heap, or null when none could be had. */
SgmlNode *SgmlNodeBasicCreate(void);
/* Pushes the record on SgmlNodesFreeList; it is handed out again last in, first out. */
void SgmlNodeBasicFree(SgmlNode *n1);
/* A node of kind letter Ptype with template SgmlNodeFormatData; null when no record. */
SgmlNode *SgmlCreateNode(int Ptype);
/* An SGML container ('c') whose subType is s1. */
SgmlNode *SgmlContainerCreate(int s1);
/* Releases what the node owns (strings, attribute list, children), not the record. Kinds 'I',
 * 'c' and 'l' own nothing: their children are left alone. */
void SgmlFreeContent(SgmlNode *noeud);
/* Releases noeud: mode 'A' unlinks it and releases it alone, any other mode also releases all
 * its following siblings (without unlinking). An attribute list only detaches from its mark. */
void SgmlFreeWithMode(SgmlNode *noeud, int mode);
/* SgmlFreeWithMode(noeud, 'A'); null is a no-op. */
void SgmlFree(SgmlNode *noeud);
/* Releases every child of node (null allowed); node is left without children. */
void SgmlFreeChildren(SgmlNode *node);

/* ==== Tree links ============================================================================ */

/* Makes Fils (which must be detached) the last child of Pere; an empty mark receiving it becomes
 * a mark with content. Null when either is null. */
SgmlNode *SgmlAddLast(SgmlNode *Pere, SgmlNode *Fils);
SgmlNode *SgmlInsertAfter(SgmlNode *n1, SgmlNode *n2);
SgmlNode *SgmlInsertBefore(SgmlNode *n1, SgmlNode *n2);
SgmlNode *SgmlAddFirst(SgmlNode *np, SgmlNode *ns);
/* Number of children; 0 for null. */
int SgmlCard(SgmlNode *n1);
/* SgmlCard as decimal text in a module buffer, overwritten by the next call. */
char *SgmlCardStr(SgmlNode *n1);
/* The n-th child counting from 1, or null. */
SgmlNode *SgmlGetSonNumber(SgmlNode *pere, int n);

/* ==== Data ================================================================================== */

/* A data node holding a copy of str (no text for null). */
SgmlNode *SgmlDataCreate(const char *str);
SgmlNode *SgmlCreateData(void);
/* Replaces the text by a copy of str (no text for null); returns n. */
SgmlNode *SgmlPutData(SgmlNode *n, const char *str);
/* Appends str to the text; returns the node's own new text. */
char *SgmlDataStrCat(SgmlNode *dataNode, const char *str);
/* Replaces the text by the first n characters of str; returns the node's own new text. */
char *SgmlDataStrncpy(SgmlNode *inputNode, const char *str, int n);
/* Appends a new data node holding a copy of str to Mark; returns Mark. */
SgmlNode *SgmlAddData(SgmlNode *Mark, const char *str);

/* ==== Attributes ============================================================================ */

SgmlNode *SgmlCreateAtt(const char *Id, const char *Val);
SgmlNode *SgmlCreateAttList(void);
/* The first attribute named AttId of a mark (or of a list, or from an attribute on), or null. */
SgmlNode *SgmlGetAttById(SgmlNode *Mark, const char *AttId);
/* The attribute's own value string (lent by the node), or null. */
char *SgmlGetAttValById(SgmlNode *Mark, const char *AttId);
/* Appends a new attribute, creating the list if needed; no check for an existing name. */
SgmlNode *SgmlAddAtt(SgmlNode *Mark, const char *Id, const char *Val);
/* Sets the attribute (reusing its storage when long enough) or adds it; returns mark. */
SgmlNode *SgmlSetAtt(SgmlNode *mark, const char *attId, const char *attVal);
/* Releases the mark's list and hangs attList (may be null) instead; returns mark. */
SgmlNode *SgmlNewAttList(SgmlNode *mark, SgmlNode *attList);
/* The attribute's own value when present and equal to v1 (or present at all for a null v1). */
char *SgmlHasAtt(SgmlNode *n1, const char *a1, const char *v1);

/* ==== Marks ================================================================================= */

/* A mark with content holding a copy of Gid (none for null); null when the copy failed. */
SgmlNode *SgmlCreateMark(const char *Gid);
SgmlNode *SgmlCreateEmptyMark(const char *tag);
SgmlNode *XmlCreateEmptyMark(const char *tag);
/* Turn a mark into an empty mark (children are kept); return node. */
SgmlNode *SgmlSetEmpty(SgmlNode *node);
SgmlNode *XmlSetEmpty(SgmlNode *node);
/* n when it is an empty mark, else null. */
SgmlNode *SgmlIsEmpty(SgmlNode *n);
/* Replaces the tag by a copy of Gid; returns Node. */
SgmlNode *SgmlSetTag(SgmlNode *Node, const char *Gid);

/* ==== Copying, cutting, ordered insertion and comparison ==================================== */

/* A detached deep copy with children and attribute list; release it with SgmlFree. Null for
 * null and for kinds that have no copy rule ('c', 'I', 'l', 'X'). */
SgmlNode *SgmlCopy(SgmlNode *InputNode);
/* Appends deep copies of all children of n2 to n1; returns n1. */
SgmlNode *SgmlCopyChildren(SgmlNode *n1, SgmlNode *n2);
/* Detaches Noeud from its father and siblings (an attribute list from its mark); null for null. */
SgmlNode *SgmlCut(SgmlNode *Noeud);
void SgmlCutAndFree(SgmlNode *noeud);
/* Inserts n2 into the sibling chain from n1 on, before the first sibling whose tag is greater. */
SgmlNode *SgmlInsertTagBeforeGreater(SgmlNode *n1, SgmlNode *n2);
/* Inserts n2 among the children of n1 in tag order. */
SgmlNode *SgmlAddSonTagBeforeGreater(SgmlNode *n1, SgmlNode *n2);
/* Structural equality, 1 or 0; null is accepted on either side. */
int SgmlEqualAtt(SgmlNode *n1, SgmlNode *n2);
int SgmlEqualSubListAtt(SgmlNode *n1, SgmlNode *n2);
int SgmlEqualMark(SgmlNode *n1, SgmlNode *n2);
int SgmlEqualSubTree(SgmlNode *n1, SgmlNode *n2);
int SgmlEqualListSubTree(SgmlNode *n1, SgmlNode *n2);

#endif
