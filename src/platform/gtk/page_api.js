// The page side of the shell's command bridge, put into every frame before the page's own
// scripts. Calls are POSTed to the shell's command scheme; the engine, not this script, tells
// the shell which origin a call comes from, so nothing here needs to be trusted.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__KELTO_SHELL__")) return;

  var endpoint = "kelto-ipc://localhost/invoke";
  // Taken now, before the page can replace them.
  var fetchNow = window.fetch.bind(window);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var MapType = Map;
  var PromiseType = Promise;

  // Listener ids start at a random base per document, so that ids of different frames of one
  // web view do not meet.
  var base = Math.floor(Math.random() * 0x100000) * 0x100000000;
  var next = 0;
  var handlers = new MapType();

  function invoke(command, args) {
    var body;
    try {
      body = stringify({ cmd: command, args: args === undefined ? null : args });
    } catch (error) {
      return PromiseType.reject(String(error));
    }
    // A plain-text body keeps the request simple: no preflight.
    return fetchNow(endpoint, {
      method: "POST",
      body: body,
      cache: "no-store",
      credentials: "omit",
    }).then(function (response) {
      return response.text().then(function (text) {
        var value;
        try {
          value = parse(text);
        } catch (error) {
          throw text;
        }
        if (response.ok) return value;
        throw value;
      });
    });
  }

  function listen(event, handler) {
    if (typeof handler !== "function") {
      return PromiseType.reject("listen: the handler is not a function");
    }
    var id = base + ++next;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id }).then(
      function (eventId) {
        return function unlisten() {
          handlers.delete(id);
          return invoke("plugin:event|unlisten", { event: event, eventId: eventId });
        };
      },
      function (error) {
        handlers.delete(id);
        throw error;
      }
    );
  }

  // Called by the shell with a listener id and the JSON text of {event, payload}; ids of
  // other documents are not found here.
  function deliver(id, text) {
    var handler = handlers.get(id);
    if (!handler) return;
    try {
      handler(parse(text));
    } catch (error) {
      console.error(error);
    }
  }

  Object.defineProperty(window, "__KELTO_SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
