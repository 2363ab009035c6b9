#include "judge/page_watch.hpp"

#include <nlohmann/json.hpp>

namespace tallyvane::judge {

std::string page_watch_script(const std::vector<std::string>& selectors) {
    // The observer's callback runs as a microtask right after the script that changed the DOM,
    // so its time is that of the change. Only the top document is watched.
    return "(() => {\n"
           "  if (window.top !== window) return;\n"
           "  const selectors = " + nlohmann::json(selectors).dump() + ";\n"
           "  const binding = " + nlohmann::json(kSeenBinding).dump() + ";\n"
           "  const last = selectors.map(() => undefined);\n"
           "  const find = (s) => { try { return document.querySelector(s); } catch (e) { return null; } };\n"
           "  const textOf = (e) => (e instanceof HTMLElement ? e.innerText : e.textContent);\n"
           "  function look() {\n"
           "    const t = performance.timeOrigin + performance.now();\n"
           "    const seen = [];\n"
           "    selectors.forEach((s, i) => {\n"
           "      const e = find(s);\n"
           "      const text = e ? textOf(e) : null;\n"
           "      if (text !== last[i]) { last[i] = text; seen.push([i, text]); }\n"
           "    });\n"
           "    if (seen.length > 0 && typeof window[binding] === 'function') window[binding](JSON.stringify({ t, seen }));\n"
           "  }\n"
           "  new MutationObserver(look).observe(document,\n"
           "    { subtree: true, childList: true, characterData: true, attributes: true });\n"
           "  window." + std::string(kCheckFunction) + " = () => selectors.map((s) => {\n"
           "    try { return document.querySelector(s) ? 'found' : 'none'; } catch (e) { return 'bad'; }\n"
           "  });\n"
           "  look();\n"
           "})();\n";
}

std::optional<PageSeen> read_page_seen(std::string_view payload, std::size_t selectors) {
    const auto value = nlohmann::json::parse(payload, nullptr, false);
    if (!value.is_object() || !value.contains("t") || !value["t"].is_number() || !value.contains("seen") ||
        !value["seen"].is_array())
        return std::nullopt;
    PageSeen seen{value["t"].get<double>(), {}};
    for (const auto& entry : value["seen"]) {
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_unsigned()) return std::nullopt;
        const auto index = entry[0].get<std::size_t>();
        if (index >= selectors) return std::nullopt;
        if (entry[1].is_null()) seen.texts.emplace_back(index, std::nullopt);
        else if (entry[1].is_string()) seen.texts.emplace_back(index, entry[1].get<std::string>());
        else return std::nullopt;
    }
    return seen;
}

}  // namespace tallyvane::judge
