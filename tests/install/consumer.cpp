// Uses an installed selto through its public headers only: builds a tree, writes it, parses the
// text back, fills a string table and grows a buffer. Prints "consumer: ok" and exits 0 when every
// result is the expected one, else names the first wrong result and exits 1.
#include <stdio.h>
#include <string.h>

#include "Buffer.h"
#include "Except.h"
#include "StrSearch.h"
#include "XmlNode.h"

namespace {

int consumerFailures = 0;

void ConsumerExpect(const char *what, const char *got, const char *expected) {
    if (got == nullptr || strcmp(got, expected) != 0) {
        fprintf(stderr, "consumer: %s gave \"%s\", expected \"%s\"\n", what,
                got == nullptr ? "(null)" : got, expected);
        consumerFailures++;
    }
}

} // namespace

int main() {
    XmlNode *reply = XmlElementCreate("reply");
    XmlSetAttribute(reply, "ur", "10");
    XmlAppendChild(reply, XmlLeafCreate("value", "Hi"));
    XmlAppendChild(reply, XmlLeafCreate("cooc", "1"));
    const char *written = "<reply ur=\"10\"><value>Hi</value><cooc>1</cooc></reply>";
    ConsumerExpect("XmlToString", XmlToString(reply), written);

    XmlNode *parsed = XmlFromString(written);
    ConsumerExpect("XmlFromString", XmlToString(parsed), written);
    ConsumerExpect("XmlGetAttribute", XmlGetAttribute(parsed, "ur"), "10");
    ConsumerExpect("XmlLeafText", XmlLeafText(XmlGetFirstChildByTagName(parsed, "cooc")), "1");
    XmlFree(parsed);
    XmlFree(reply);

    char keyHello[] = "Hello", keyBye[] = "Bye", valueHello[] = "Hi", valueBye[] = "See you";
    StrSearchTable *table = StrSearchTableCreate(2, 2);
    StrSearchAdd(table, keyHello, valueHello);
    StrSearchAdd(table, keyBye, valueBye);
    ConsumerExpect("StrSearch", StrSearch(table, "Bye"), "See you");
    StrSearchIteratorReset(table);
    ConsumerExpect("StrSearchNext", StrSearchNext(table), "Bye");
    StrSearchTableFree(table);

    Buffer *buffer = BufferFromString("a&b");
    BufferStrRepl(buffer, "&", "&amp;");
    ConsumerExpect("BufferStrRepl", buffer->buf, "a&amp;b");
    BufferFree(buffer);

    ConsumerExpect("ExceptHasBeenSet", ExceptHasBeenSet() == 0 ? "0" : "1", "0");

    if (consumerFailures != 0) {
        return 1;
    }
    printf("consumer: ok\n");
    return 0;
}
