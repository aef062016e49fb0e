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
#include "StrSearch.h"

/* ==== Node record and allocation ============================================================ */

/* ==== Tree structure and navigation ========================================================= */

/* ==== Elements, text and attributes ========================================================= */

/* ==== Writing XML =========================================================================== */

/* ==== Copying and comparing trees =========================================================== */

/* ==== Comments, processing instructions, document types and documents ======================= */

/* ==== Containers ============================================================================ */

/* ==== XML tree parser ======================================================================= */

/* ==== Document readers and file loading ===================================================== */

/* ==== Records and record readers ============================================================ */

/* ==== Tree-backed search tables ============================================================= */

#endif
