// The page side of the IPC bridge, injected at document start into the top frame of the app origin.
// It defines window.__MORVANE_IPC__ {invoke, listen, channel} and window.__MORVANE_HOST__; every
// message carries the per-run key, and the host delivers events through a hook whose name is random.
#include "platform/bridge_script.hpp"

#include "platform/app_config.hpp"

namespace morvane::platform {
namespace {

// Placeholders @KEY@, @HOOK@, @HANDLER@, @ORIGIN@, @ASSET_ORIGIN@ are filled in by bridge_script().
constexpr std::string_view kTemplate = R"JS((function () {
  "use strict";
  if (window.top !== window || location.origin !== "@ORIGIN@") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var port = handlers && handlers["@HANDLER@"];
  if (!port) return;
  // Captured now, before any page script could replace them.
  var post = port.postMessage.bind(port);
  var parse = JSON.parse, stringify = JSON.stringify;
  var KEY = "@KEY@";
  var listeners = new Map();
  var channels = new Map();
  var nextChannel = Math.floor(Math.random() * 1000000) * 1000;

  function failureText(error) {
    if (typeof error === "string") return error;
    return (error && error.message) ? String(error.message) : String(error);
  }

  function invoke(cmd, args) {
    var message;
    try {
      message = stringify({ key: KEY, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (error) {
      return Promise.reject(failureText(error));
    }
    return post(message).then(function (text) {
      var reply = parse(text);
      if (reply.ok) return reply.value;
      throw reply.error;
    }, function (error) {
      throw failureText(error);
    });
  }

  function listen(event, handler) {
    var name = String(event);
    return invoke("plugin:event|listen", { event: name, target: { kind: "Any" } }).then(function (id) {
      var byId = listeners.get(name);
      if (!byId) { byId = new Map(); listeners.set(name, byId); }
      byId.set(id, handler);
      var ended = false;
      return function unlisten() {
        if (ended) return;
        ended = true;
        byId.delete(id);
        invoke("plugin:event|unlisten", { event: name, eventId: id }).catch(function () {});
      };
    });
  }

  function channel(onmessage) {
    var id = ++nextChannel;
    channels.set(id, onmessage);
    return {
      id: id,
      close: function () { channels.delete(id); },
      toJSON: function () { return "__CHANNEL__:" + id; }
    };
  }

  function deliver(kind, name, payload) {
    var targets = kind === "event" ? listeners.get(name) : null;
    var list = targets ? Array.from(targets.values()) : [];
    if (kind === "channel" && channels.has(name)) list = [channels.get(name)];
    for (var i = 0; i < list.length; i++) {
      try { list[i](payload); } catch (error) { console.error(error); }
    }
  }

  var fixed = { enumerable: false, configurable: false, writable: false };
  Object.defineProperty(window, "@HOOK@", Object.assign({ value: deliver }, fixed));
  Object.defineProperty(window, "__MORVANE_IPC__",
    Object.assign({ value: Object.freeze({ invoke: invoke, listen: listen, channel: channel }) }, fixed));
  Object.defineProperty(window, "__MORVANE_HOST__",
    Object.assign({ value: Object.freeze({ os: "linux", assetOrigin: "@ASSET_ORIGIN@" }) }, fixed));
})();
)JS";

// Replaces each occurrence in place, going left to right. After a hit the search resumes behind
// the inserted text, so a value that contains its own placeholder is not expanded again and the
// loop still ends. The search text must not be empty, because an empty one matches at every
// position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
}

}  // namespace

// Fills a fresh copy of the template. The values go in raw, between the double quotes already in
// the script, with no escaping, so a quote or backslash in one would end or alter the JavaScript
// literal around it.
std::string bridge_script(std::string_view key, std::string_view hook) {
    std::string script(kTemplate);
    // Each pass scans the whole script, including values put in by earlier passes, so a key or
    // hook must not contain one of the later placeholders.
    replace_all(script, "@KEY@", key);
    replace_all(script, "@HOOK@", hook);
    replace_all(script, "@HANDLER@", kBridgeHandlerName);
    // This pass leaves @ASSET_ORIGIN@ alone, since there an underscore and not an @ stands before
    // ORIGIN.
    replace_all(script, "@ORIGIN@", kAppOrigin);
    replace_all(script, "@ASSET_ORIGIN@", kAssetOrigin);
    return script;
}

// Builds a self-contained call. Hook "h", kind "event", name "\"tick\"" and payload "null" give
// (function(){var d=window["h"];if(d)d("event","tick",null);})(); and the wrapping function keeps
// d out of the page's globals.
std::string event_delivery_script(std::string_view hook, std::string_view kind, std::string_view name_json,
                                  std::string_view payload_json) {
    std::string script = "(function(){var d=window[\"";
    script += hook;
    // The test on d makes the script do nothing in a page where the bridge returned early and
    // defined no hook.
    script += "\"];if(d)d(\"";
    script += kind;
    script += "\",";
    // Pasted without added quotes, so the caller decides the type. The page keeps channels in a
    // Map under numeric ids and a Map does not convert keys: 7 finds channel 7, while "7" in
    // quotes would find nothing.
    script += name_json;
    script += ",";
    // The payload becomes script source, so it has to be complete JSON text; an empty string would
    // leave a dangling comma and pass undefined.
    script += payload_json;
    script += ");})();";
    return script;
}

}  // namespace morvane::platform
