/*
 * Builds the JavaScript that watches the page's elements and reads back what it reports.
 * selector_parts splits a selector at ">>>" into one part per step into a shadow root.
 * page_watch_script fills the queries, the binding's name and the check function's name into
 * kScript. The script reports each change of an element's visible text through the binding as JSON
 * {t, seen}, and read_page_seen checks such a payload against the number of queries. The check
 * function answers "found", "none" or "bad" for each query.
 */
#include "judge/page_watch.hpp"

#include <nlohmann/json.hpp>

namespace tallyvane::judge {
namespace {

// CSS whitespace, without the vertical tab that is_ascii_space also strips.
bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string css_trimmed(std::string_view text) {
    while (!text.empty() && is_css_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_css_space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The script's body: @QUERIES@, @BINDING@ and @CHECK@ stand for what page_watch_script puts there.
// The observer's callback runs as a microtask right after the script that changed the DOM, so
// its time is that of the change. What hides an element without a change of the DOM (an
// animation, a transition's end, a rule added through the CSSOM, the window's size) is caught
// at the next frame while an animation runs, and within 200 ms otherwise. Only the top document
// is watched.
constexpr std::string_view kScript = R"JS((() => {
  if (window.top !== window) return;
  const queries = @QUERIES@;
  const report = globalThis[@BINDING@];
  const last = queries.map(() => undefined);
  const visibleOptions = { opacityProperty: true, visibilityProperty: true, checkOpacity: true, checkVisibilityCSS: true };
  const changes = { subtree: true, childList: true, characterData: true, attributes: true };
  const events = ["transitionrun", "transitionend", "transitioncancel", "animationstart", "animationend",
                  "animationcancel", "animationiteration"];
  const observer = new MutationObserver(() => look());
  const watched = new WeakSet();
  let roots = [];
  let animating = false;

  // Every open shadow root in the document, in tree order.
  function shadowRoots(root, found) {
    for (const e of root.querySelectorAll("*")) {
      if (e.shadowRoot) { found.push(e.shadowRoot); shadowRoots(e.shadowRoot, found); }
    }
    return found;
  }
  function watch(root) {
    if (watched.has(root)) return;
    watched.add(root);
    observer.observe(root, changes);
    for (const type of events) root.addEventListener(type, () => look(), true);
  }
  function findIn(root, parts) {
    if (parts.length === 1) return root.querySelector(parts[0]);
    for (const host of root.querySelectorAll(parts[0])) {
      const e = host.shadowRoot && findIn(host.shadowRoot, parts.slice(1));
      if (e) return e;
    }
    return null;
  }
  function find(query) {
    const e = findIn(document, query.parts);
    if (e || !query.inShadowRoots) return e;
    for (const root of roots) {
      const inner = findIn(root, query.parts);
      if (inner) return inner;
    }
    return null;
  }
  // An element of display: contents has no box of its own: its parent's tells.
  function shows(e) {
    while (e && getComputedStyle(e).display === "contents") e = e.parentElement || e.getRootNode().host;
    if (!e || !e.checkVisibility(visibleOptions)) return false;
    const box = e.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  }
  // innerText stops at a shadow root and at a slot: an element with either in it (a web
  // component showing its text in its shadow root) is read part by part as it is laid out,
  // slots filled, a line between the parts that are blocks, whitespace collapsed as shown.
  const hasShadowIn = (e) =>
    e.shadowRoot !== null || e.querySelector("slot") !== null || roots.some((root) => e.contains(root.host));
  const inline = (e) => getComputedStyle(e).display.startsWith("inline");
  function composedText(e) {
    const nodes = e.shadowRoot ? e.shadowRoot.childNodes : e.childNodes;
    return Array.from(nodes, partText).join("").replace(/ +/g, " ").replace(/\s*\n\s*/g, "\n");
  }
  function partText(node) {
    if (node.nodeType === Node.TEXT_NODE) return node.data.replace(/\s+/g, " ");
    if (!(node instanceof Element)) return "";
    if (node instanceof HTMLSlotElement) {
      const filled = node.assignedNodes({ flatten: true });
      return (filled.length > 0 ? filled : Array.from(node.childNodes)).map(partText).join("");
    }
    const text = textOf(node);
    return text === "" || inline(node) ? text : "\n" + text + "\n";
  }
  function textOf(e) {
    if (!shows(e)) return "";
    if (hasShadowIn(e)) return composedText(e);
    return e instanceof HTMLElement ? e.innerText : e.textContent;
  }

  function look() {
    const t = performance.timeOrigin + performance.now();
    roots = shadowRoots(document, []);
    roots.forEach(watch);
    const seen = [];
    queries.forEach((query, i) => {
      let e = null;
      try { e = find(query); } catch (error) {}
      const text = e ? textOf(e) : null;
      if (text !== last[i]) { last[i] = text; seen.push([i, text]); }
    });
    if (seen.length > 0 && report) report(JSON.stringify({ t, seen }));
    const running = (root) => root.getAnimations().some((a) => a.playState === "running");
    if (!animating && [document, ...roots].some(running)) {
      animating = true;
      requestAnimationFrame(() => { animating = false; look(); });
    }
  }

  watch(document);
  window.addEventListener("resize", () => look());
  setInterval(look, 200);
  globalThis[@CHECK@] = () => queries.map((query) => {
    try {
      for (const part of query.parts) document.createDocumentFragment().querySelector(part);
    } catch (error) {
      return "bad";
    }
    roots = shadowRoots(document, []);
    return find(query) ? "found" : "none";
  });
  look();
})();
)JS";

// Only the first occurrence is replaced; each placeholder appears once in kScript.
void replace(std::string& text, std::string_view name, const std::string& value) {
    text.replace(text.find(name), name.size(), value);
}

}  // namespace

// "x-app >>> .clock" gives ["x-app", ".clock"]. A ">>>" inside quotes stays, so [title=">>>"] is
// one part.
std::vector<std::string> selector_parts(std::string_view selector) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    char quote = 0;
    for (std::size_t i = 0; i < selector.size(); ++i) {
        const char c = selector[i];
        if (c == '\\') {
            // The escaped character is skipped, so a backslashed quote or ">" neither opens a
            // string nor starts a separator: "a\>>>b" is one part.
            ++i;
        } else if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (selector.substr(i, 3) == ">>>") {
            // Each part is trimmed; a leading ">>>" gives an empty first part.
            parts.push_back(css_trimmed(selector.substr(start, i - start)));
            start = i + 3;
            // Together with the loop's ++i, this moves past all three characters.
            i += 2;
        }
    }
    // The last part is always added, so the result is never empty; "" gives [""].
    parts.push_back(css_trimmed(selector.substr(start)));
    return parts;
}

std::string page_watch_script(const std::vector<ElementQuery>& queries) {
    nlohmann::json list = nlohmann::json::array();
    // Each query becomes {parts, inShadowRoots}, the shape the script's find reads.
    for (const auto& query : queries) list.push_back({{"parts", query.parts}, {"inShadowRoots", query.inShadowRoots}});
    std::string script(kScript);
    // The queries last, so that no selector is taken for a placeholder.
    replace(script, "@BINDING@", nlohmann::json(kSeenBinding).dump());
    // A JSON string dump is also a JavaScript string literal, so both names land quoted.
    replace(script, "@CHECK@", nlohmann::json(kCheckFunction).dump());
    // A selector's bytes that are not UTF-8 become U+FFFD: such a part matches nothing.
    replace(script, "@QUERIES@", list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    return script;
}

std::optional<PageSeen> read_page_seen(std::string_view payload, std::size_t queries) {
    // Parsing without exceptions: malformed JSON gives a discarded value, which is not an object,
    // so nullopt.
    const auto value = nlohmann::json::parse(payload, nullptr, false);
    if (!value.is_object() || !value.contains("t") || !value["t"].is_number() || !value.contains("seen") ||
        !value["seen"].is_array())
        return std::nullopt;
    // t is the page's time in milliseconds, performance.timeOrigin plus performance.now().
    PageSeen seen{value["t"].get<double>(), {}};
    for (const auto& entry : value["seen"]) {
        // The index must be an unsigned integer; a negative or fractional one rejects the payload.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_unsigned()) return std::nullopt;
        const auto index = entry[0].get<std::size_t>();
        // One bad entry rejects the whole payload; nothing is handed on in part.
        if (index >= queries) return std::nullopt;
        // null means no element matched, while "" means the element exists but is not shown.
        if (entry[1].is_null()) seen.texts.emplace_back(index, std::nullopt);
        else if (entry[1].is_string()) seen.texts.emplace_back(index, entry[1].get<std::string>());
        else return std::nullopt;
    }
    return seen;
}

}  // namespace tallyvane::judge
