/*
 * XmlDtd.cpp: document type declarations.
 *
 * A document type (kind 10) owns a copy of its name and keeps its external identifiers as the
 * attributes "SYSTEM" and "PUBLIC"; subType says which form is written (0 none, 2 SYSTEM,
 * 3 PUBLIC). Its children are the internal subset: "elementType" elements, whose attribute
 * "name" is a declared element, and comments. Other children are kept but never written.
 */
#include "XmlNode.h"

#include <stdlib.h>

#include "XmlNodePrivate.h"

/* ==== Private helpers ======================================================================= */

namespace {

constexpr unsigned char XmlDtdFormSystem = 2;
constexpr unsigned char XmlDtdFormPublic = 3;

/* Text for a format: a missing string prints as nothing rather than through a null pointer. */
const char *XmlDtdShown(const char *text) {
    return text == nullptr ? "" : text;
}

/* Writes " \"value\"" for the attribute name1 of dtd1 when it is set. */
void XmlDtdPrintIdentifier(XmlNode *dtd1, const char *name1, FILE *f1) {
    if (const char *identifier = XmlGetAttribute(dtd1, name1)) {
        fprintf(f1, " \"%s\"", identifier);
    }
}

/* Writes one declaration of the internal subset, each on a line of its own. */
void XmlDtdPrintDeclaration(XmlNode *child, FILE *f1) {
    if (child->nodeType == XmlKindElement && XmlNodeNameIs(child, "elementType")) {
        fputs("\n<!ELEMENT ", f1);
        fputs(XmlDtdShown(XmlGetAttribute(child, "name")), f1);
        fputc('>', f1);
    } else if (child->nodeType == XmlKindComment) {
        fputc('\n', f1);
        XmlCommentFilePrint(child, f1);
    }
}

} // namespace

/* ==== Operations ============================================================================ */

XmlNode *XmlDocumentTypeCreate(const char *str) {
    char *name = XmlNodeStrdup(XmlDtdShown(str)); // a null name makes a document type named ""
    XmlNode *dtd = XmlNodeCreate(XmlKindDocumentType);
    if (dtd == nullptr) {
        free(name);
        return nullptr;
    }
    dtd->name = name;
    dtd->nameToFree = 1;
    return dtd;
}

XmlNode *XmlDocumentTypeAppendChild(XmlNode *dtd1, XmlNode *e1) {
    XmlAppendChild(dtd1, e1);
    return e1;
}

XmlNode *XmlDocumentTypeSetSystem(XmlNode *dtd1, const char *str) {
    XmlSetAttribute(dtd1, "SYSTEM", str);
    dtd1->subType = XmlDtdFormSystem;
    return dtd1;
}

XmlNode *XmlDocumentTypeSetPublic(XmlNode *dtd1, const char *strPub, const char *strSys) {
    XmlSetAttribute(dtd1, "PUBLIC", strPub);
    if (strSys != nullptr) {
        XmlSetAttribute(dtd1, "SYSTEM", strSys);
    }
    dtd1->subType = XmlDtdFormPublic;
    return dtd1;
}

void XmlDocumentTypeFilePrint(XmlNode *dtd1, FILE *f1) {
    fprintf(f1, "<!DOCTYPE %s", XmlDtdShown(dtd1->name));
    if (dtd1->subType == XmlDtdFormSystem) {
        fprintf(f1, " SYSTEM \"%s\"", XmlDtdShown(XmlGetAttribute(dtd1, "SYSTEM")));
    } else if (dtd1->subType == XmlDtdFormPublic) {
        fputs(" PUBLIC", f1);
        XmlDtdPrintIdentifier(dtd1, "PUBLIC", f1);
        XmlDtdPrintIdentifier(dtd1, "SYSTEM", f1);
    }
    if (dtd1->firstChild != nullptr) {
        fputs(" [", f1);
        dtd1->nextNode = dtd1->firstChild;
        while (XmlNode *child = XmlNextNode(dtd1)) {
            XmlDtdPrintDeclaration(child, f1);
        }
        fputs("\n]", f1);
    }
    fputc('>', f1);
}
