/*
 * Fills a fixed page script with one view's values: the label and token as escaped JavaScript
 * string literals, and the ReplyPiece numbers as integers. The script offers invoke, listen,
 * emitTo, openUrl and startDragging over the webkit "orvella" message handler, and stamps each
 * message with the token, a random per-document mark and a rising call id. The program reaches
 * back only by running kSettleFunction and kDispatchFunction with arguments, which forward to
 * __settle and __dispatch on a frozen, non-configurable internals object. Events of a name nobody
 * listens to yet are buffered, at most 64 with the oldest dropped first, and handed over when the
 * first listener of that name registers.
 */
#include "desktop/gtk/bridge_script.h"

#include <cstdio>

namespace orv::desktop {

namespace {

// A JavaScript string literal. Labels are ours, but escape everything that could end
// the literal or the script anyway.
std::string js_string(const std::string& s) {
  std::string o = "\"";
  // Iterating as unsigned char keeps bytes from 0x80 up positive, so UTF-8 sequences are not
  // caught by c < 0x20 and pass through unchanged.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c < 0x20 || c == '<' || c == '>' || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += static_cast<char>(c);
    }
  }
  return o + "\"";
}

// The page's side of the bridge. Runs at document start in the top frame of our own
// page only. The token stays inside this closure: page code cannot read it, and frames
// never get this script, so a message without it did not come from here.
const char* const kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'orvella:' || location.host !== 'localhost') return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvella;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const TOKEN = @TOKEN@;
  const LABEL = @LABEL@;
  // The `more` of a piece of a long outcome (the program's ReplyPiece).
  const PIECE_TEXT = @PIECE_TEXT@;
  const PIECE_RUN = @PIECE_RUN@;
  // This document's own mark. Call ids start again with every document, so the
  // program hands each outcome back with the mark of the document that asked, and an
  // outcome meant for an earlier document of this window is never taken for ours.
  const DOC = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16).padStart(8, '0')).join('');
  // Calls waiting for their outcome, by id. The program takes each message at once
  // and settles it later through __settle: it keeps nothing of the message's
  // script context while a command runs.
  const waiting = new Map();
  // Long outcomes as they come, by call id: the text's pieces so far, or the elements
  // so far of an array that comes in runs.
  const pieces = new Map();
  let nextCall = 1;
  const finish = (id, ok, v) => {
    const w = waiting.get(id);
    if (!w) return;
    waiting.delete(id);
    if (ok) w.resolve(v); else w.reject(v);
  };
  const settle = (id, r) => {
    const s = typeof r === 'string' ? r : '0"bad reply"';
    let v;
    try { v = JSON.parse(s.slice(1)); } catch (e) { finish(id, false, e); return; }
    finish(id, s[0] === '1', v);
  };
  const call = (m) => new Promise((resolve, reject) => {
    const id = nextCall++;
    m.token = TOKEN;
    m.doc = DOC;
    m.id = id;
    waiting.set(id, { resolve, reject });
    const fail = (e) => { if (waiting.delete(id)) reject(e); };
    try { post(m).catch(fail); } catch (e) { fail(e); }
  });
  // Arguments are written as JSON here, before posting, so that what cannot be
  // sent is refused with a reason instead of the message being lost.
  const toJson = (args) => {
    const text = JSON.stringify(args, (key, v) => {
      if (typeof v === 'function' || typeof v === 'symbol') throw new TypeError('a ' + typeof v + ' cannot be sent');
      if (typeof Node === 'function' && v instanceof Node) throw new TypeError('a DOM node cannot be sent');
      return v;
    });
    if (text === undefined) throw new TypeError('nothing to send');
    return text;
  };
  const reason = (e) => {
    try { return e instanceof Error ? e.message : String(e); } catch (_) { return 'unknown error'; }
  };
  const handlers = new Map();
  let nextId = 1;
  // Events of a name no listener has asked for yet are kept (a bounded number) and
  // handed over when the first listener of that name registers: a page registers its
  // listeners only once its modules have loaded, and an event sent meanwhile (a front
  // text right after the load) must not be lost.
  const asked = new Set();
  const early = [];
  const EARLY_MAX = 64;
  const deliver = (event, payload) => {
    for (const h of Array.from(handlers.values())) {
      if (h.event !== event) continue;
      try { h.handler(payload); } catch (e) { console.error(e); }
    }
  };
  const flushEarly = (event) => {
    const kept = [];
    for (let i = 0; i < early.length; ) {
      if (early[i].event === event) kept.push(early.splice(i, 1)[0]); else i++;
    }
    for (const e of kept) deliver(e.event, e.payload);
  };
  const internals = {
    label: LABEL,
    async invoke(cmd, args) {
      const name = String(cmd);
      const m = { kind: 'invoke', cmd: JSON.stringify(name) };
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        // No command takes raw bytes: only that they were sent travels.
        m.raw = true;
      } else {
        try {
          m.args = toJson(args === undefined ? {} : args);
        } catch (e) {
          throw 'the arguments of command ' + name + ' cannot be sent: ' + reason(e);
        }
      }
      return call(m);
    },
    listen(event, handler) {
      const id = nextId++;
      const name = String(event);
      handlers.set(id, { event: name, handler });
      if (!asked.has(name)) {
        asked.add(name);
        // After the caller has its id, before any later event (those come in tasks of their own).
        if (early.some((e) => e.event === name)) queueMicrotask(() => flushEarly(name));
      }
      return id;
    },
    unlisten(id) {
      handlers.delete(id);
    },
    emitTo(label, event, payload) {
      return call({ kind: 'emitTo', target: String(label), event: String(event),
                    payload: payload === undefined ? null : payload }).then(() => undefined);
    },
    openUrl(url) {
      return call({ kind: 'openUrl', url: String(url) }).then(() => undefined);
    },
    startDragging() {
      return call({ kind: 'startDragging' }).then(() => undefined);
    },
    // Called by the program with the outcome of a call: the asking document's mark,
    // the call's id, and "1" + the JSON value or "0" + the error text as a JSON string.
    // A long outcome comes in pieces, in order, all but the last with `more` PIECE_TEXT;
    // a long array in runs of whole elements, each an array of its own, all but the last
    // with `more` PIECE_RUN (only the first has the "1"). Each run is parsed as it comes, so the
    // whole text is never held beside the value.
    __settle(doc, id, reply, more) {
      if (doc !== DOC || !waiting.has(id)) return;
      const got = pieces.get(id);
      if (typeof reply === 'string' && (more === PIECE_RUN || (got && got.items))) {
        const items = got ? got.items : [];
        try {
          for (const v of JSON.parse(got ? reply : reply.slice(1))) items.push(v);
        } catch (e) {
          pieces.delete(id);
          finish(id, false, e);
          return;
        }
        if (more === PIECE_RUN) {
          if (!got) pieces.set(id, { items });
          return;
        }
        pieces.delete(id);
        finish(id, true, items);
        return;
      }
      if (more === PIECE_TEXT && typeof reply === 'string') {
        if (got) got.text.push(reply); else pieces.set(id, { text: [reply] });
        return;
      }
      if (got) {
        pieces.delete(id);
        reply = typeof reply === 'string' && got.text ? got.text.join('') + reply : reply;
      }
      settle(id, reply);
    },
    // Called by the program with the event's name and its payload as JSON text.
    __dispatch(event, payloadJson) {
      let payload;
      try { payload = JSON.parse(payloadJson); } catch (e) { return; }
      if (!asked.has(event)) {
        early.push({ event, payload });
        if (early.length > EARLY_MAX) early.shift();
        return;
      }
      deliver(event, payload);
    },
  };
  Object.freeze(internals);
  Object.defineProperty(window, '__ORVELLA_INTERNALS__', { value: internals, enumerable: false,
                                                           writable: false, configurable: false });
  // Tells the program this document can take events; it holds them until then.
  post({ kind: 'ready', token: TOKEN, doc: DOC }).catch(() => {});
  // Drag regions: a primary-button press on the marked element itself moves the window.
  document.addEventListener('mousedown', (e) => {
    const t = e.target;
    if (e.button !== 0 || !(t instanceof Element) || !t.hasAttribute('data-orvella-drag-region')) return;
    e.preventDefault();
    internals.startDragging().catch(() => {});
  });
  // Links meant for a new window open in the system browser (web and mail addresses).
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!a) return;
    const base = document.querySelector('base[target]');
    const target = a.getAttribute('target') || (base ? base.getAttribute('target') : '');
    if (target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    const href = a.href;
    if (!/^(https?|mailto|tel):/i.test(href)) return;
    e.preventDefault();
    internals.openUrl(href).catch(() => {});
  });
})();
)JS";

// Replaces the first occurrence only; each placeholder appears once in the template, and a
// placeholder that is not found leaves the text as it was.
void replace(std::string& s, const std::string& what, const std::string& with) {
  auto pos = s.find(what);
  if (pos != std::string::npos) s.replace(pos, what.size(), with);
}

}  // namespace

std::string bridge_script(const std::string& label, const std::string& token) {
  // Each call starts from the unfilled template, so every view gets a script carrying only its own
  // token and label.
  std::string s = kScript;
  // The token is spliced in as a string literal; the script keeps it in a closure constant and
  // adds it to every message it posts, the ready message included.
  replace(s, "@TOKEN@", js_string(token));
  replace(s, "@LABEL@", js_string(label));
  // Numbers, not names, cross into the page: text is written as 1 and run as 2, the same integers
  // the program later passes as `more`, so both sides agree only while the enum and these splices
  // match.
  replace(s, "@PIECE_TEXT@", std::to_string(static_cast<int>(ReplyPiece::text)));
  // For a long text outcome, pieces "1[1," with more 1 and then "2]" with more 0 are joined to
  // "1[1,2]", and the call resolves with [1,2]; a run outcome instead parses each piece as it
  // arrives and appends its elements.
  replace(s, "@PIECE_RUN@", std::to_string(static_cast<int>(ReplyPiece::run)));
  // In the script, a reply that is not a string rejects the call with "bad reply", and a reply
  // whose JSON fails to parse rejects it with the parse error.
  return s;
}

// Run in the page with their values passed as arguments, never spliced in.
const char* const kDispatchFunction = "const i = window.__ORVELLA_INTERNALS__; if (i) i.__dispatch(event, payload);";
// Both bodies look the internals up when they run and do nothing when the page lacks them, as in a
// frame or document where the script returned early; __settle also ignores answers whose document
// mark differs or whose call id is no longer waiting.
const char* const kSettleFunction = "const i = window.__ORVELLA_INTERNALS__; if (i) i.__settle(doc, id, reply, more);";

}  // namespace orv::desktop
