/*
 * kavriServePage.cpp: the web chat page that GET / serves: one document with its style and its
 * script, nothing fetched from elsewhere. It keeps its conversation id (and what was said, and
 * the token when one is asked for) in the browser's local storage, so that a reload goes on with
 * the same conversation. Everything is reachable with the keyboard; the conversation is a live
 * region, errors and the teaching hint are announced.
 */
#include <string>

#include "kavriServe.h"

namespace {

// Builds the chat page as one string by copying a fixed document and putting the bot's name,
// escaped once, at each mark. The server side holds no page state, so the same name gives the same
// page. In the browser, the script posts each message under the stored conversation id, adds the
// exchange to the stored transcript and redraws the log from it. A 401 answer opens the token
// form, and a chat message that met it is kept and sent again once a token is entered.
constexpr std::string_view KavriServeNameMark = "@BOT_NAME@";

// Everything between the PAGE delimiters reaches the browser as written, apart from the name
// marks; the delimiter lets quotes and parentheses stand unescaped. The script stores the
// transcript before it calls render, which reads it back, so that order matters. A message joins
// the transcript only after the service answered, and the last 200 lines are kept. A new id is
// "web-" and 12 random bytes in hexadecimal, 28 characters in all. "New conversation" sends its
// DELETE under the old id before storing the new one, and goes on even when that call fails.
constexpr std::string_view KavriServePageText = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>@BOT_NAME@</title>
<style>
  :root { --bot: #e8eef7; --person: #2f6f4f; --ink: #1d1d1d; --muted: #5a5a5a; }
  * { box-sizing: border-box; }
  body { margin: 0; font: 16px/1.45 system-ui, sans-serif; color: var(--ink); background: #fafafa; }
  main { max-width: 44rem; margin: 0 auto; padding: 1rem; display: flex; flex-direction: column;
         min-height: 100vh; }
  h1 { font-size: 1.4rem; margin: 0 0 .75rem; }
  #log { flex: 1; list-style: none; margin: 0; padding: 0; display: flex; flex-direction: column;
         gap: .5rem; }
  .bubble { max-width: 80%; padding: .5rem .8rem; border-radius: 1rem; white-space: pre-wrap;
            overflow-wrap: anywhere; }
  .bot { align-self: flex-start; background: var(--bot); border-bottom-left-radius: .2rem; }
  .person { align-self: flex-end; background: var(--person); color: #fff;
            border-bottom-right-radius: .2rem; }
  .note { align-self: center; color: var(--muted); font-style: italic; }
  .who { display: block; font-size: .75rem; opacity: .8; }
  .forget { margin-top: .35rem; font-size: .85rem; }
  #hint { background: #fff6d6; border: 1px solid #e0c35a; padding: .5rem .8rem; border-radius: .5rem; }
  #error { background: #fde8e8; border: 1px solid #d26060; padding: .5rem .8rem; border-radius: .5rem; }
  form { display: flex; gap: .5rem; margin-top: .75rem; align-items: end; flex-wrap: wrap; }
  .field { flex: 1; display: flex; flex-direction: column; min-width: 12rem; }
  label { font-size: .85rem; color: var(--muted); }
  input { font: inherit; padding: .5rem; border: 1px solid #888; border-radius: .4rem; }
  button { font: inherit; padding: .5rem .9rem; border-radius: .4rem; border: 1px solid #555;
           background: #fff; cursor: pointer; }
  :focus-visible { outline: 3px solid #1a5fb4; outline-offset: 2px; }
  [hidden] { display: none !important; }
  .tools { display: flex; gap: .5rem; margin-top: .5rem; }
</style>
</head>
<body>
<main>
  <h1 id="name">@BOT_NAME@</h1>
  <ol id="log" role="log" aria-live="polite" aria-label="Conversation with @BOT_NAME@"></ol>
  <p id="hint" role="status" hidden>@BOT_NAME@ has no reply to that: your next message teaches it
    the answer.</p>
  <p id="error" role="alert" hidden></p>
  <form id="tokenForm" hidden>
    <div class="field">
      <label for="token">Access token of this service</label>
      <input id="token" type="password" autocomplete="off" required>
    </div>
    <button type="submit">Use this token</button>
  </form>
  <form id="say">
    <div class="field">
      <label for="text">Your message to @BOT_NAME@</label>
      <input id="text" autocomplete="off" required>
    </div>
    <button type="submit" id="send">Send</button>
  </form>
  <div class="tools">
    <button type="button" id="restart">New conversation</button>
  </div>
</main>
<script>
"use strict";
const store = window.localStorage;
const log = document.getElementById("log");
const hint = document.getElementById("hint");
const errorBox = document.getElementById("error");
const text = document.getElementById("text");
const tokenForm = document.getElementById("tokenForm");
const tokenField = document.getElementById("token");
const botName = document.getElementById("name").textContent;
let pending = null;

function newId() {
  const bytes = new Uint8Array(12);
  crypto.getRandomValues(bytes);
  return "web-" + Array.from(bytes, b => b.toString(16).padStart(2, "0")).join("");
}
function conversationId() {
  let id = store.getItem("kavri.conversation");
  if (!id) { id = newId(); store.setItem("kavri.conversation", id); }
  return id;
}
function transcript() {
  try { return JSON.parse(store.getItem("kavri.transcript") || "[]"); } catch (e) { return []; }
}
function keep(lines) { store.setItem("kavri.transcript", JSON.stringify(lines.slice(-200))); }

function showError(message) { errorBox.textContent = message; errorBox.hidden = !message; }
// The field the person types in next: the token's while the service asks for it.
function focusInput() { (tokenForm.hidden ? text : tokenField).focus(); }

function render() {
  log.textContent = "";
  const lines = transcript();
  lines.forEach((line, index) => {
    const item = document.createElement("li");
    item.className = "bubble " + line.kind;
    if (line.kind !== "note") {
      const who = document.createElement("span");
      who.className = "who";
      who.textContent = line.kind === "bot" ? botName : "You";
      item.appendChild(who);
    }
    item.appendChild(document.createTextNode(line.text));
    const last = index === lines.length - 1;
    if (line.kind === "bot" && last && !line.taught) {
      const forget = document.createElement("button");
      forget.type = "button";
      forget.className = "forget";
      forget.textContent = "Forget that answer";
      forget.addEventListener("click", forgetLast);
      item.appendChild(document.createElement("br"));
      item.appendChild(forget);
    }
    log.appendChild(item);
  });
  const last = lines[lines.length - 1];
  hint.hidden = !(last && last.kind === "bot" && last.taught);
  window.scrollTo(0, document.body.scrollHeight);
}

async function call(method, path, body) {
  const headers = { "Content-Type": "application/json" };
  const token = store.getItem("kavri.token");
  if (token) headers["Authorization"] = "Bearer " + token;
  let response;
  try {
    response = await fetch(path, { method, headers, body: body ? JSON.stringify(body) : undefined });
  } catch (e) {
    throw new Error("The service cannot be reached. Is kavri-serve running?");
  }
  if (response.status === 401) {
    tokenForm.hidden = false;
    tokenField.focus();
    const failure = new Error("This service asks for its access token: enter it below.");
    failure.retry = { method, path, body };
    throw failure;
  }
  let answer = null;
  if (response.status !== 204) {
    try { answer = await response.json(); } catch (e) { answer = null; }
  }
  if (!response.ok) {
    throw new Error((answer && answer.error) || ("The service answered " + response.status + "."));
  }
  return answer;
}

function add(kind, line, taught) {
  const lines = transcript();
  lines.push({ kind, text: line, taught: !!taught });
  keep(lines);
  render();
}

async function say(line) {
  showError("");
  try {
    const answer = await call("POST", "/v1/conversations/" + conversationId() + "/messages",
                              { text: line });
    add("person", line);
    add("bot", answer.answer, answer.taught);
    pending = null;
    return true;
  } catch (failure) {
    if (failure.retry) pending = line;
    showError(failure.message);
    return false;
  }
}

async function forgetLast() {
  showError("");
  try {
    const answer = await call("POST", "/v1/conversations/" + conversationId() + "/forget");
    const lines = transcript();
    lines.push({ kind: "note", text: answer.forgotten === null ? "There was nothing to forget."
                                  : "Forgotten: " + answer.forgotten });
    keep(lines);
    render();
    text.focus();
  } catch (failure) {
    showError(failure.message);
  }
}

document.getElementById("say").addEventListener("submit", async event => {
  event.preventDefault();
  const line = text.value.trim();
  if (!line) return;
  if (await say(line)) text.value = "";
  focusInput();
});

tokenForm.addEventListener("submit", async event => {
  event.preventDefault();
  store.setItem("kavri.token", tokenField.value.trim());
  tokenField.value = "";
  tokenForm.hidden = true;
  if (pending !== null && await say(pending)) text.value = "";
  focusInput();
});

document.getElementById("restart").addEventListener("click", async () => {
  showError("");
  try { await call("DELETE", "/v1/conversations/" + conversationId()); } catch (e) { /* gone */ }
  store.setItem("kavri.conversation", newId());
  keep([]);
  render();
  text.focus();
});

render();
text.focus();
</script>
</body>
</html>
)PAGE";

/* `text` with the five characters that HTML gives meaning to escaped. */
std::string KavriServeHtmlEscaped(std::string_view text) {
    // The result is built apart from the input in a single pass, so the ampersands it adds are not
    // escaped again. The name "A&B" becomes "A&amp;B", and an empty name stays empty.
    std::string escaped;
    for (const char byte : text) {
        switch (byte) {
        // An ampersand has to be escaped too, or a name that already contains "&lt;" would be
        // shown as "<". It becomes "&amp;lt;", which the browser shows as the name was given.
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        // The name also stands inside the double-quoted aria-label of the log, where a bare quote
        // would end the attribute early.
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        // Bytes of multi-byte UTF-8 characters are all above the ASCII range, so they match none
        // of the cases and such characters come through whole.
        default:
            escaped += byte;
        }
    }
    return escaped;
}

} // namespace

// Returns a fresh string on each call. The script needs no second form of the name: it reads the
// heading's textContent, where the browser has already turned the escapes back into characters, so
// HTML escaping is enough for the whole page. A new mark placed inside the script itself would
// need escaping for JavaScript instead.
std::string KavriServePage(std::string_view botName) {
    // Escaped once, before the loop, since each mark receives the same text.
    const std::string name = KavriServeHtmlEscaped(botName);
    std::string page;
    // `rest` is the part of the template not yet copied. It is only a view, so shortening it
    // leaves the constant whole for the next call.
    std::string_view rest = KavriServePageText;
    // Each round copies up to one mark and steps over it. With "Hi @BOT_NAME@!" the mark is found
    // at 3, "Hi " and the name are appended, and 13 characters are dropped, which leaves "!" and
    // no further mark.
    for (size_t mark = rest.find(KavriServeNameMark); mark != std::string_view::npos;
         mark = rest.find(KavriServeNameMark)) {
        page.append(rest.substr(0, mark));
        // The name goes into `page`, which is not searched. A name that itself contains the mark
        // is therefore inserted as it is and cannot make the loop run again.
        page += name;
        // Dropping the mark as well as the text before it is what moves the search forward;
        // otherwise the same mark would be found without end.
        rest.remove_prefix(mark + KavriServeNameMark.size());
    }
    // The text after the last mark, which includes the script and the closing tags, is still to be
    // copied. A template without marks would be copied here in full.
    page.append(rest);
    return page;
}
