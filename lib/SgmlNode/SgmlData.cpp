/*
 * SgmlData.cpp: character-data nodes ('D') and their text.
 *
 * The text of a data node lives in info1 and is always a heap string owned by the node. Every
 * replacement makes the new text before releasing the old one, so the new text may be taken
 * from the node's own text.
 */
#include <stdlib.h>
#include <string.h>

#include "SgmlNodePrivate.h"

SgmlNode *SgmlDataCreate(const char *str) {
    SgmlNode *data = SgmlCreateNode(SgmlKindData);
    if (data != nullptr) {
        data->info1 = SgmlStrCopy(str);
    }
    return data;
}

SgmlNode *SgmlCreateData(void) {
    return SgmlCreateNode(SgmlKindData);
}

SgmlNode *SgmlPutData(SgmlNode *n, const char *str) {
    char *text = SgmlStrCopy(str);
    free(n->info1);
    n->info1 = text;
    return n;
}

char *SgmlDataStrCat(SgmlNode *dataNode, const char *str) {
    if (dataNode->info1 == nullptr) {
        return SgmlPutData(dataNode, str)->info1;
    }
    if (str == nullptr) {
        str = "";
    }
    size_t oldLength = strlen(dataNode->info1);
    size_t addedLength = strlen(str);
    auto *text = static_cast<char *>(malloc(oldLength + addedLength + 1));
    // Without memory the old text stays in place and the result is null.
    if (text == nullptr) {
        return nullptr;
    }
    memcpy(text, dataNode->info1, oldLength);
    memcpy(text + oldLength, str, addedLength + 1);
    free(dataNode->info1);
    dataNode->info1 = text;
    return text;
}

char *SgmlDataStrncpy(SgmlNode *inputNode, const char *str, int n) {
    // A negative count is taken as 0 and a null string as the empty one: the text becomes "".
    size_t count = n < 0 ? 0 : static_cast<size_t>(n);
    auto *text = static_cast<char *>(calloc(count + 1, 1));
    if (text != nullptr && str != nullptr) {
        size_t length = strnlen(str, count);
        memcpy(text, str, length);
    }
    free(inputNode->info1);
    inputNode->info1 = text;
    return text;
}

SgmlNode *SgmlAddData(SgmlNode *Mark, const char *str) {
    SgmlNode *data = SgmlCreateData();
    if (data != nullptr) {
        SgmlPutData(data, str);
    }
    SgmlAddLast(Mark, data);
    return Mark;
}
