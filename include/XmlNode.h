/*
 * XmlNode.h: the document tree of the selto library.
 *
 * One node record, XmlNode, serves every kind of node (elements, text, attributes, comments,
 * processing instructions, document types, documents, fragments, containers, records, and the
 * nodes of the SGML side, seen through the field names of SgmlNode.h). This header also carries
 * the XML tree parser, the document and record readers and the tree-backed search tables.
 *
 * Process-wide state: the node free list and counters, the XmlToString buffer, the shared tree
 * parser and the standard-input readers. Nothing here is thread-safe.
 */
#ifndef SELTO_XMLNODE_H
#define SELTO_XMLNODE_H

#include <stdio.h>

#include "Buffer.h"
#include "SeltoFile.h"
#include "StrSearch.h"

/* ==== Node record and allocation ============================================================ */

/*
 * Every node of every tree is one XmlNode_Struct record. Its kind is in nodeType (XmlKind...);
 * SgmlNode.h views the same record through the SGML field names. A node owns its children (the
 * chain from firstChild along nextSibling) and its attribute list; it owns name, value and format
 * exactly when nameToFree, valueToFree and formatToFree are set. Released records wait on
 * XmlNodesFreeList (linked through nextSibling) and are handed out again last in, first out.
 */

struct XmlNode_Struct;

/* internalValue: integer of an integer container; SGML side: attribute value or mark's list. */
union sgml_uvl_type {
    char *v;
    struct XmlNode_Struct *n;
    long l;
};

/* custom: the object (or its type name) of an object container; copied whole by SgmlCopy. */
union xml_uvni_type {
    char *v;
    struct XmlNode_Struct *n;
    long i;
    double d;
    char tc[4];
};

struct XmlNode_Struct {
    char seltoSgmlType;            /* SGML kind letter; 'X' for every node made by XmlNodeCreate */
    char seltoSgmlSubType;         /* SGML sub-kind; 0 on the XML side */
    unsigned char nodeType;        /* XmlKind... code */
    unsigned char subType;         /* element kind, document type 2/3, container kind */
    char cusType;                  /* free for the caller; copied by XmlClone */
    char cusSubType;               /* free for the caller */
    char appli;                    /* free for the application; never copied */
    struct XmlNode_Struct *parent; /* for an attribute list: its owner */
    struct XmlNode_Struct *firstChild;
    struct XmlNode_Struct *lastChild;
    struct XmlNode_Struct *previousSibling;
    struct XmlNode_Struct *nextSibling; /* free-list link while the record is free */
    struct XmlNode_Struct *nextNode;    /* the child cursor: next child XmlNextNode hands out */
    char *format;                       /* SGML print template; always null on the XML side */
    char *name;
    char *value;
    struct XmlNode_Struct *attributes; /* attribute-list node (kind 17) or null */
    union sgml_uvl_type internalValue;
    union xml_uvni_type custom;
    unsigned int formatToFree : 1;
    unsigned int valueToFree : 1;
    unsigned int nameToFree : 1;
    unsigned int unparsed : 1;         /* holds raw XML text not parsed yet */
    unsigned int isTempData : 1;       /* reserved */
    unsigned int nodeTypeSpecific : 1; /* reserved */
    unsigned int nodeSpecific : 1;     /* meaning fixed by the kind (document reader: line end) */
};

typedef struct XmlNode_Struct XmlNode;
typedef struct XmlNode_Struct XmlLeaf; /* an element whose only child is one text node */
typedef struct XmlNode_Struct XmlText; /* a text node */

/* XML kind codes (nodeType). */
constexpr int XmlKindElement = 1;
constexpr int XmlKindAttribute = 2;
constexpr int XmlKindText = 3;
constexpr int XmlKindProcessingInstruction = 7;
constexpr int XmlKindComment = 8;
constexpr int XmlKindDocument = 9;
constexpr int XmlKindDocumentType = 10;
constexpr int XmlKindDocumentFragment = 11;
constexpr int XmlKindBeginElement = 15;
constexpr int XmlKindEndElement = 16;
constexpr int XmlKindListAttributes = 17;
constexpr int XmlKindContainer = 18;
constexpr int XmlKindRecord = 21;
constexpr int XmlKindSgml = 22;
/* Codes 23 to 25 are kept for kinds of element still to come: no operation makes such a node, and
 * the debugging dump already shows one as an element. */
constexpr int XmlKindReservedFirst = 23;
constexpr int XmlKindReservedLast = 25;

/* Element kinds (subType of a kind-1 node). */
constexpr int XmlElementKindOrdinary = 1; /* written with start tag, children and end tag */
constexpr int XmlElementKindEmpty = 2;    /* read as one tag ("<a/>"), written as one tag */

/* Container kinds (subType of a kind-18 node). */
constexpr int XmlContainerKindInteger = 1;
constexpr int XmlContainerKindString = 3;
constexpr int XmlContainerKindBuffer = 4;
constexpr int XmlContainerKindDocumentReader = 5;
constexpr int XmlContainerKindStringTable = 6;
constexpr int XmlContainerKindRegExp = 7;
constexpr int XmlContainerKindNodePointer = 10;
constexpr int XmlContainerKindNodeTable = 11;
constexpr int XmlContainerKindXmlFunction = 12;
constexpr int XmlContainerKindObject = 20;
constexpr int XmlContainerKindRecordPointer = 83; /* 'S' */

/* Module state: one set for the whole program, unguarded. */
extern int XmlFirstCall;          /* 1 until the first XmlNodeCreate ran XmlKernelInit */
extern XmlNode *XmlNodesFreeList; /* head of the free list, linked through nextSibling */
extern int XmlNumberOfNodes;      /* records obtained from the heap */
extern int XmlNumberOfFreeNodes;  /* records given back to the heap in purify mode */
extern int XmlPurifyMode;         /* with SeltoTest set: released records go to the heap */

void XmlKernelInit(void);
/* Sets SeltoTraceLevel; a level above 20 also turns purify mode on (for good). */
int XmlSetTraceLevel(int level1);
int XmlNodesFreeListLenght(void);
/* A fresh record from the heap, or null after an "XmlNode"/"MA" report. */
XmlNode *XmlNodeBasicCreate(void);
/* Makes room ahead of need for at least `records` fresh records, counting the room made before
 * and not used yet: blocks whose pages `threads` threads of the library fill in while the caller
 * goes on building (until the next call, or the end of the process), so that the kernel's work
 * of a large tree's growth is done beside it. The room is used before any new heap request; its
 * records count in XmlNumberOfNodes when handed out. Returns the records the room holds: fewer
 * when the heap refuses (nothing is reported), 0 where records are heap blocks of their own
 * (purify mode, the address sanitizer). XmlNodeReserve(0, 1) only tells how much room is left. */
size_t XmlNodeReserve(size_t records, int threads);
/* Gives a record back: onto the free list, or to the heap in purify mode. */
void XmlNodeBasicFree(XmlNode *n1);
/* A cleared record of kind nType, taken from the free list first; null when none. */
XmlNode *XmlNodeCreate(int nType);
/* Unlinks ch1 from its parent and siblings (an attribute list from its owner); returns ch1. */
XmlNode *XmlRemoveChild(XmlNode *ch1);
/* Releases what the node owns (strings, children, attribute list), not the record itself. */
void XmlFreeContent(XmlNode *node);
/* Releases every child of node (null allowed); node keeps its cursor. */
void XmlFreeChildren(XmlNode *node);
/* Unlinks and releases node with everything it owns; null is a no-op. */
void XmlFree(XmlNode *node);
/* Replace the name (value) by an owned copy of n1, releasing the old one if owned. */
XmlNode *XmlReplaceName(XmlNode *x1, const char *n1);
XmlNode *XmlReplaceValue(XmlNode *x1, const char *n1);
/* Prints the node counters on standard output. */
void XmlInternalDump(void);

/* ==== Tree structure and navigation ========================================================= */
/*
 * Children form a chain from firstChild to lastChild through nextSibling (and back through
 * previousSibling). Each node has one child cursor, nextNode; a walk sets it to firstChild and
 * calls XmlNextNode until null. The cursor has moved on when a child is handed out, so the caller
 * may unlink or free that child. Walks over the same node do not nest.
 */

/* The child under n1's cursor, or null; advances the cursor. */
XmlNode *XmlNextNode(XmlNode *n1);
/* Makes n2 (which must be detached) the last child of n1; sets n1's cursor when n1 was empty. */
XmlNode *XmlAppendChild(XmlNode *n1, XmlNode *n2);
XmlNode *XmlInsertAfter(XmlNode *n1, XmlNode *n2);
XmlNode *XmlInsertBefore(XmlNode *n1, XmlNode *n2);
XmlNode *XmlAddFirstChild(XmlNode *np, XmlNode *ns);
/* Puts x2 in the place of x1; x1 is detached, not released: the caller frees it. */
XmlNode *XmlReplaceChild(XmlNode *x1, XmlNode *x2);
/* Releases x1 and puts its children, in order, in its place; returns the first of them. */
XmlNode *XmlFreeNodeInTree(XmlNode *x1);
/* First child named t1, or null; uses (and leaves just past the result) n1's cursor. */
XmlNode *XmlGetFirstChildByTagName(XmlNode *n1, const char *t1);
/* First sibling after n1 named t1, or null; no cursor is used. */
XmlNode *XmlGetNextSiblingByTagName(XmlNode *n1, const char *t1);
/* Number of children (exhausting x1's cursor), or the length of a text node's text. */
int XmlLenght(XmlNode *x1);
int XmlLength(XmlNode *x1);

/* ==== Elements, text and attributes ========================================================= */
/*
 * Elements own a copy of their tag; text nodes are named by the constant "#text" and own a copy
 * of their text. Attributes are the children of one attribute-list node (kind 17) hanging in the
 * owner's attributes field, in the order each name was first set. Strings handed out by the
 * queries below belong to the tree unless said otherwise.
 */

XmlNode *XmlElementCreate(const char *str);
/* Makes e1 an ordinary element (XmlElementKindOrdinary): one read as a single tag is written
 * with start and end tags from then on, so that children appended to it are written. Nodes of
 * other kinds and null are left alone. Returns e1. */
XmlNode *XmlElementSetOrdinary(XmlNode *e1);
/* A text node holding a copy of str, or the constant "" (not owned) when str is null. */
XmlText *XmlTextCreate(const char *str);
/* Hands the value of text node x1 to the caller, who then frees it with free: the node keeps
 * pointing at it, no longer owning it, so the caller must outlive the node's use of it. Null
 * when x1 is null, not a text node, or does not own its value. */
char *XmlTextTakeValue(XmlNode *x1);
/* Element t1 holding text s1; t1 null gives a bare text node, both null give null. */
XmlLeaf *XmlLeafCreate(const char *t1, const char *s1);
XmlLeaf *XmlIsLeaf(XmlNode *x1);
/* The value of the first child, or null; lent by the tree. */
char *XmlLeafText(XmlLeaf *xl1);
/* Frees the first child and appends a text node holding a copy of s1. */
XmlNode *XmlLeafSetText(XmlLeaf *xl1, const char *s1);
/* The first text value in document order from x1 on (its subtree, then its following siblings). */
char *XmlGetFirstText(XmlNode *x1);
/* Elements, attributes, fragments: a new heap string (free it). Text, comment, PI: the node's own
 * value. Other kinds and null: null. */
char *XmlGetTextContent(XmlNode *xn);

XmlNode *XmlAttributeCreate(const char *n1, const char *v1);
XmlNode *XmlListAttributesCreate(void);
/* Hangs l1 on e1; a list already hanging there is not released. Returns e1. */
XmlNode *XmlSetListAttributes(XmlNode *e1, XmlNode *l1);
/* Uses the attribute list's cursor. */
XmlNode *XmlGetAttributeNode(XmlNode *e1, const char *n1);
char *XmlGetAttribute(XmlNode *x1, const char *a1);
/* Sets n1 to a copy of v1, creating the list and the attribute as needed; returns the attribute. */
XmlNode *XmlSetAttribute(XmlNode *e1, const char *n1, const char *v1);
/* v1 itself when x1's attribute a1 equals v1, else null. */
const char *XmlHasAttribute(XmlNode *x1, const char *a1, const char *v1);
/* The first child named t1 when its attribute a1 equals v1, else null. */
XmlNode *XmlGetFirstChildTagAtt(XmlNode *x1, const char *t1, const char *a1, const char *v1);

/* ==== Writing XML =========================================================================== */
/*
 * Compact XML: no declaration, no indentation, no line breaks between nodes and no escaping; text,
 * names and values are written byte for byte. Every writer resets and exhausts the cursor of each
 * node whose children it writes, so a tree must not be printed from inside a walk over it.
 */

extern Buffer *XmlToStringInternalBuffer; /* behind XmlToString; created on first use */
extern Buffer *XmlDumpBufferIndent;       /* XmlDump's indentation, one blank per level */

/* Writes the XML text of n1 and everything below it on f1; null writes nothing. */
void XmlFilePrint(XmlNode *n1, FILE *f1);
/* The same text onto the durable stream `out` (SeltoFile.h), through its own buffer: elements and
 * text cost no standard-stream call, so many small trees (and SeltoFileWrite pieces between them)
 * are written at the price of one big one. Null writes nothing. */
void XmlSeltoFilePrint(XmlNode *n1, SeltoFile *out);
/* Replaces the file s1 by the tree's text and one "\n" through a durable stream (SeltoFile.h);
 * returns x1. If writing fails the old file stays intact, the failure is reported
 * ("XmlSaveToFile"/"NF") and the program ends (status 1). */
XmlNode *XmlSaveToFile(XmlNode *x1, const char *s1);
/* The failure report of XmlSaveToFile, for a caller that replaces s1 through its own durable
 * stream: reports ("XmlSaveToFile"/"NF", level 2) and ends the program (status 1) should the
 * error action return. */
[[noreturn]] void XmlSaveToFileFailed(const char *s1);
void XmlElementFilePrint(XmlNode *e1, FILE *f1);
void XmlAttributeFilePrint(XmlNode *a1, FILE *f1);
void XmlListAttributesFilePrint(XmlNode *l1, FILE *f1);
void XmlTextFilePrint(XmlNode *t1, FILE *f1);
/* The XML text of x1, lent from the module buffer until the next call. */
char *XmlToString(XmlNode *x1);
/* Append the XML text of a node to b1 and return b1's whole text ("" for a null node). */
char *XmlToStringRecursive(Buffer *b1, XmlNode *x1);
char *XmlElementToString(Buffer *b1, XmlNode *e1);
char *XmlAttributeToString(Buffer *b1, XmlNode *a1);
char *XmlListAttributesToString(Buffer *b1, XmlNode *l1);
/* The XML text of node's children without node's own tags: a new heap string (free it). */
char *XmlGetTaggedTextContent(XmlNode *node);
/* Debugging dump with kind codes and indentation on standard output; null dumps the counters. */
void XmlDump(XmlNode *x1);
void XmlElementDump(XmlNode *x1);

/* ==== Copying and comparing trees =========================================================== */
/*
 * A copy is detached (no parent, no siblings), owns a fresh copy of every string its source owned
 * and shares every string the source did not own. SGML nodes are copied by SgmlCopy.
 */

/* A deep copy of x1 with its children and attributes, or null for null; release it with XmlFree.
 * The source's own cursor is kept; the cursor of its attribute list is left exhausted. */
XmlNode *XmlClone(XmlNode *x1);

/* ==== Comments, processing instructions, document types and documents ======================= */
/*
 * A comment owns a copy of its text (without the delimiters). A processing instruction keeps the
 * caller's target and data strings: it never releases them and they must outlive it. A document
 * type owns its name, keeps its identifiers as the attributes "SYSTEM" and "PUBLIC" and holds the
 * declarations of its internal subset ("elementType" elements and comments) as children.
 */

XmlNode *XmlCommentCreate(const char *str);
void XmlCommentFilePrint(XmlNode *n1, FILE *f1);
/* Append "<!--", the text and "-->" to b1; return b1's whole text. */
char *XmlCommentToString(Buffer *b1, XmlNode *c1);
char *XmlCommentBufferCat(XmlNode *n1, Buffer *b1);
/* t1 and d1 are stored as given, not copied. */
XmlNode *XmlProcessingInstructionCreate(const char *t1, const char *d1);
void XmlProcessingInstructionFilePrint(XmlNode *x1, FILE *f1);

XmlNode *XmlDocumentTypeCreate(const char *str);
/* Appends e1 to the internal subset; returns e1. */
XmlNode *XmlDocumentTypeAppendChild(XmlNode *dtd1, XmlNode *e1);
/* Set the SYSTEM (or PUBLIC, plus SYSTEM when strSys is not null) form; return dtd1. */
XmlNode *XmlDocumentTypeSetSystem(XmlNode *dtd1, const char *str);
XmlNode *XmlDocumentTypeSetPublic(XmlNode *dtd1, const char *strPub, const char *strSys);
/* Writes "<!DOCTYPE name ...>" with the chosen identifiers and the internal subset; uses the
 * node's cursor. */
void XmlDocumentTypeFilePrint(XmlNode *dtd1, FILE *f1);

/*
 * Documents own a copy of their name (normally the tag of their root element); fragments are
 * named by the constant "#documentFragment". Both hold their nodes as children and print as those
 * children one after the other. An unparsed document or fragment (made by the document reader)
 * holds text nodes of raw XML until XmlDocumentParse parses them in place.
 */

XmlNode *XmlDocumentCreate(const char *str);
XmlNode *XmlDocumentFragmentCreate(void);
/* A new document (for an element, or an unparsed text starting with '<' and a letter) or fragment
 * with e1 as its only child; unparsed when e1 is. */
XmlNode *XmlDocumentCreateFromElement(XmlNode *e1);
/* Replaces the raw text of d1's children by the nodes parsed from it; returns d1. */
XmlNode *XmlDocumentParse(XmlNode *d1);
void XmlDocumentFilePrint(XmlNode *d1, FILE *f1);
void XmlDocumentFragmentFilePrint(XmlNode *d1, FILE *f1);

/* ==== Containers ============================================================================ */
/*
 * A container (kind 18) carries a program value instead of markup; its kind is in subType
 * (XmlContainerKind...). The payload goes with the node only when valueToFree is set, and is
 * then released by XmlContainerValueFree. Objects (kind 20) are released and dumped by methods
 * registered per type name under the keys "<type>:free" and "<type>:dump".
 */

/* A method of an object container: called with the container, its result is ignored. */
typedef XmlNode *(*XmlContainerMethod)(XmlNode *);
/* A function held by a function container; the library never calls it (meant to take a node). */
typedef XmlNode *(*XmlContainerXmlFunction)(XmlNode *);

extern StrSearchTable *XmlContainerTypeTable; /* method key -> method; created on first use */
extern Buffer *XmlContainerBufName;           /* scratch for composing method keys */

/* A container of kind c1 (low 8 bits) named by the constant "#container". */
XmlNode *XmlContainerCreate(int c1);
XmlNode *XmlContainerIntegerCreate(int number);
/* s1 is stored, not copied, and not owned. */
XmlNode *XmlContainerStringCreate(const char *s1);
/* The pattern s1 becomes the name (not copied); the value is RegExpCreate(s1), null when the
 * pattern does not compile. With valueToFree set, the release also frees the pattern. */
XmlNode *XmlContainerRegExpCreate(const char *s1);
/* An owned Buffer holding a copy of s1 (empty for null). */
XmlNode *XmlContainerBufferCreate(const char *s1);
/* The buffer's own text, not a copy; null when x1 is not a buffer container. */
char *XmlContainerBufferString(XmlNode *x1);
XmlNode *XmlContainerXmlFunctionCreate(XmlContainerXmlFunction f1);
/* Points to x1 without owning it; with valueToFree set, the release frees x1's subtree. */
XmlNode *XmlNodePointerCreate(XmlNode *x1);
/* s1 (the type name) is stored, not copied. */
XmlNode *XmlContainerObjectCreate(const char *s1);
/* Registers method under key, which is kept, not copied. */
void XmlContainerObjetSetMethod(const char *key, XmlContainerMethod method);
/* Releases the payload by container kind; called by the node release when valueToFree is set. */
void XmlContainerValueFree(XmlNode *c1);
void XmlContainerFilePrint(XmlNode *e1, FILE *f1);
/* The one-line debugging view on standard output, without the line end. */
void XmlContainerDump(XmlNode *c1);

/* ==== XML tree parser ======================================================================= */
/*
 * The tree parser reads one root node from the start of a NUL-terminated text held in memory: an
 * element with all its content, or one text, comment, processing instruction or document type;
 * what follows that node is not read. It is lenient and literal: nothing is decoded, white space
 * is kept, attribute values may be double-quoted or bare, attributes may lack a value, and a start
 * tag that is never closed becomes an empty element. Failures are reported with module
 * "XmlParser". The text is not copied and must stay unchanged during a call. Every node returned
 * belongs to the caller (XmlFree); no tree that XmlFromString returns holds a begin or end element.
 */

typedef struct XmlParser_Struct {
    const char *nextStr; /* the cursor; null once a text run has used up the rest of the text */
    Buffer *bufText;     /* scratch for text runs, values, comment and instruction data */
    Buffer *bufName;     /* scratch for names and digit runs */
    XmlNode *rootElem;   /* root element of the current parse, once its start tag is read */
    XmlNode *lastTag;    /* an end tag kept for the enclosing elements, or null */
    const char *text;    /* start of the text, for the context shown in reports */
} XmlParser;

/* The parser behind XmlFromString, created on its first call and kept for the run. */
extern XmlParser *XmlImplicitParser;

/* The root node read from the start of `text` (null allowed), or null. Not reentrant. */
XmlNode *XmlFromString(const char *text);
/* A new parser, or null (after an "XmlParser"/"MA" report); release it with XmlParserFree. */
XmlParser *XmlParserCreate(void);
/* Releases the buffers, a remembered end tag and the record; null is a harmless no-op. */
void XmlParserFree(XmlParser *parser);
/* Puts the cursor at the start of `text` (kept, not copied) and forgets any remembered end tag. */
XmlParser *XmlParserInit(XmlParser *parser, const char *text);
/* Where the next node begins in the text, or null once a text run has used up the rest of it.
 * Nothing before it is read again, except by a report of a fault, which quotes up to 10 bytes
 * before the cursor. */
const char *XmlParserCursor(const XmlParser *parser);
XmlNode *XmlParserGetRootNode(XmlParser *parser);
/* Reads the content of the begin element `element` up to its end tag: the element, now closed,
 * or null when it is not closed (it then stays a begin element, its open descendants emptied). */
XmlNode *XmlParserGetElementContent(XmlParser *parser, XmlNode *element);
/* The node that begins at the cursor (begin and end elements included), or null. */
XmlNode *XmlParserGetXmlUnit(XmlParser *parser);
/* Reads one attribute onto `element` and returns it; null when no attribute follows. With a null
 * element, returns a new "testAttribute" leaf holding the value, its name in attribute "name". */
XmlNode *XmlParserGetAttribute(XmlParser *parser, XmlNode *element);

/*
 * Cursor operations: each reads at the cursor and moves it. Their texts are lent from bufName
 * (names, digits) or bufText (everything else) until the next operation using the same buffer.
 */

/* Up to the end, a space, '/', '=', '>' or '?'; "" on a stop character, null at the end. */
char *XmlParserGetName(XmlParser *parser);
/* Skips the opening character, takes up to the next double quote (consumed); null at the end. */
char *XmlParserGetAttVal(XmlParser *parser);
/* Up to a space, '>' or "/>" (not consumed); null when the text ends first. */
char *XmlParserGetAttValNoQuote(XmlParser *parser);
/* The text before the next occurrence of `s`, the cursor moved past it; null (cursor unchanged)
 * when `s` does not occur. */
char *XmlParserGetTextUntilSkip(XmlParser *parser, const char *s);
/* Skips the characters of `set`; the cursor, or null at the end of the text. */
const char *XmlParserSkipBrk(XmlParser *parser, const char *set);
/* Skips the opening character, takes up to the `closeChar` that balances it (consumed, not kept),
 * counting `openChar` and `closeChar` as levels; null at the end of the text. */
char *XmlParserGetBetweenParenthesis(XmlParser *parser, int openChar, int closeChar);
/* A run of decimal digits, or null when there is none. */
char *XmlParserGetInteger(XmlParser *parser);
/* Up to the end of the text or a character of `set`, possibly empty. */
char *XmlParserGetTextUntilBrk(XmlParser *parser, const char *set);
/* Up to the first character of `set`, which stays at the cursor; null (cursor unchanged) when
 * none follows. */
char *XmlParserGetTextStrpbrk(XmlParser *parser, const char *set);
/* A new text node holding the characters up to the next '<' (or the end of the text). */
XmlText *XmlParserGetText(XmlParser *parser);

/* ==== Document readers and file loading ===================================================== */
/*
 * A document reader is a container node ("#documentReader", kind XmlContainerKindDocumentReader)
 * owning a BufferParser and its stream. It reads a stream as documents: what stands on a line
 * between the line's start or a tab and the next tab, line end or end of input, as cut into units
 * by the splitter (BufferParserXml.h). Each unit becomes an unparsed text node holding its raw
 * text; one element unit gives a document, anything else a fragment. A line end that ended a
 * document is handed out on the next call as a text node "\n". End of input closes the stream.
 * Every node returned belongs to the caller (XmlFree).
 */

/* A new document reader without a stream; release it with XmlDocumentReaderFree. */
XmlNode *XmlDocumentReaderCreate(void);
/* Opens `path` (closing the stream held before): the reader, or null when it cannot be opened. */
XmlNode *XmlDocumentReaderOpen(XmlNode *reader, const char *path);
/* Takes ownership of `stream`, closing the stream held before. */
XmlNode *XmlDocumentReaderSetFile(XmlNode *reader, FILE *stream);
void XmlDocumentReaderClose(XmlNode *reader);
/* Closes the stream and releases the reader with its stream reader. */
void XmlDocumentReaderFree(XmlNode *reader);
/* The next document, unparsed; or a text node "\n" for a line end; or null (end of input, or a
 * line that begins with a tab or a line end). */
XmlNode *XmlDocumentUnparsedCreateFromReader(XmlNode *reader);
/* As XmlDocumentUnparsedCreateFromReader, with the document parsed in place. */
XmlNode *XmlDocumentCreateFromReader(XmlNode *reader);
/* 1 when the reader has nothing more to hand out: its stream is closed (the input ended, or none
 * was opened) and no line end is waiting; else 0. A null from the readers above is the end of
 * the input only when this holds: it also stands for an empty field. */
int XmlDocumentReaderAtEnd(XmlNode *reader);
/* The first element at the root of the documents the reader hands out from here on, taken out of
 * its document: whatever comes before it (declarations, comments, document types, text, empty
 * lines) and the rest of its document are released. Null when the input ends first. */
XmlNode *XmlDocumentReaderNextElement(XmlNode *reader);
/* The document built from what one line field gathered: the fragment if any, else a document or
 * fragment around the first unit node, else null. */
XmlNode *XmlDocumentCreateFromReaderEndUnit(XmlNode *reader, XmlNode *fragment, XmlNode *firstUnit);
/* The first node of the first document of the file, parsed; null when the file cannot be opened
 * or gives no document. Only that first document is read. */
XmlNode *XmlFromFile(const char *path);

/* ==== Records and record readers ============================================================ */
/*
 * A record (kind XmlKindRecord, "#record") is one line of a tab-separated file whose fields are
 * XML: its children are that line's documents in order. It prints as its fields separated by tabs
 * and ended by a line feed. A record reader is an element "#recordReader" holding a document
 * reader and a container "#recordPointer" (kind XmlContainerKindRecordPointer) with the current
 * record, which the reader owns and frees when it reads the next one.
 */

extern XmlNode *XmlStdinRecordReader;    /* record reader of standard input, made on first use */
extern XmlNode *XmlStdinRecord;          /* current record of standard input, or null */
extern XmlNode *XmlInputDocumentElement; /* last child of that record's last document, or null */
extern char *XmlRecordDocumentStr;       /* last result of XmlRecordDocumentString (owned here) */

XmlNode *XmlRecordCreate(void);
/* Writes the fields separated by tabs and one line feed (a lone line feed for an empty record). */
void XmlRecordFilePrint(XmlNode *record, FILE *stream);
/* Appends the same line to `buffer`; returns the buffer's whole text. */
char *XmlRecordToString(Buffer *buffer, XmlNode *record);
/* A new record reader without a stream; release it with XmlRecordReaderFree. */
XmlNode *XmlRecordReaderCreate(void);
/* The record reader's document reader, or null when `path` cannot be opened. */
XmlNode *XmlRecordReaderOpen(XmlNode *recordReader, const char *path);
XmlNode *XmlRecordReaderSetFile(XmlNode *recordReader, FILE *stream);
void XmlRecordReaderClose(XmlNode *recordReader);
/* Releases the current record, the stream and the record reader; null is a harmless no-op. */
void XmlRecordReaderFree(XmlNode *recordReader);
/* The next record, owned by the reader and valid until the next call on it; null at the end. */
XmlNode *XmlRecordReaderGets(XmlNode *recordReader);
/* The next line as a new record of parsed (or unparsed) documents, owned by the caller; an empty
 * line gives an empty record. Null only at the end of the input. */
XmlNode *XmlRecordCreateFromReader(XmlNode *recordReader);
XmlNode *XmlRecordUnparsedCreateFromReader(XmlNode *recordReader);
/* For a record, the value of the first child of its first document (lent by the tree). */
char *XmlRecordKeyString(XmlNode *node);
/* For a record, the XML text of its last document (the raw text when unparsed), lent until the
 * next call; null for any other node. */
char *XmlRecordDocumentString(XmlNode *node);
/* Creates XmlStdinRecordReader on standard input and returns it. */
XmlNode *XmlStdinRecordReaderCreate(void);
/* The next record of standard input (XmlStdinRecord), or null. */
XmlNode *XmlStdinNextRecord(void);
/* The first node of the last document of the next standard-input record, or null. */
XmlNode *XmlInputNextDocumentElement(void);
/* The first element named `name` at the root of the documents of the next standard-input
 * records, or null; it belongs to XmlStdinRecord. */
XmlNode *XmlInputNextElementWithName(const char *name);

/* ==== Tree-backed search tables ============================================================= */
/*
 * A search table is a container (XmlContainerKindStringTable or XmlContainerKindNodeTable) whose
 * payload is a StrSearchTable and whose attribute "#type" holds a five-letter code: table
 * provider ('o': created and owned by the node), key kind, key handling ('c' copy, 'o' take over,
 * 'p' keep the caller's pointer), value kind ('s' string, 'x' node), value handling (same
 * letters; any other stores nothing). The default code is "pspxp". Once a table is attached the
 * node has three children showing a walk: "#iter" (cursor), "#key" and "#value".
 */

/* A new search table node for the code type1 (null or "" for "pspxp"); null after an
 * "XmlSearch"/"SY" report when the fourth letter is neither 's' nor 'x'. */
XmlNode *XmlSearchTableCreate(const char *type1);
/* Attaches t1 (kept, not owned) and appends the walk children; call once per node. */
XmlNode *XmlSearchTableSetTable(XmlNode *xt1, StrSearchTable *t1);
/* Sets the entry for k1 to i1 (a string or a node), storing, copying or taking over key and
 * value as the code says; returns i1. */
void *XmlSearchTableSetKeyItem(XmlNode *t1, char *k1, void *i1);
/* The value stored under k1, or null; sets StrSearchLastKey. */
void *XmlSearchTableGetKeyedItem(XmlNode *t1, const char *k1);
/* Starts a walk: the first key (also shown in "#key"), or null for an empty table. The first
 * XmlSearchTableNextKey then gives the first key again. */
char *XmlSearchTableReset(XmlNode *t1);
/* The next key of the walk (shown in "#key" and "#value"), or null at the end. */
char *XmlSearchTableNextKey(XmlNode *t1);
/* Prints every entry in key order on standard output (walking the table). */
void XmlSearchTableDump(XmlNode *t1);
/* Reads the table file s1 into the table; keys and values come in as new strings. Returns t1. */
XmlNode *XmlSearchTableAddStream(XmlNode *t1, const char *s1);
/* Adds what x1's attributes describe: "key" with "value" (the texts themselves are passed), and
 * the table file "file", under the directory named by the environment variable "env". */
XmlNode *XmlSearchTableAddFromProcNode(XmlNode *t1, XmlNode *x1);
/* Writes the table as a table file; returns t1. */
XmlNode *XmlSearchTableToFile(XmlNode *t1, const char *s1);

#endif
