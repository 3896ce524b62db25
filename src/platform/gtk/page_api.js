// The page side of the shell's command bridge, put into every frame before the page's own
// scripts. Calls are POSTed to the shell's command scheme, and events come back as answers to
// this document's own requests there; the engine, not this script, tells the shell which
// origin a request comes from, so nothing here needs to be trusted, and the shell never runs
// script in a page to hand it an event.
(function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__KELTO_SHELL__")) return;

  var endpoint = "kelto-ipc://localhost/invoke";
  var eventsEndpoint = "kelto-ipc://localhost/events?channel=";
  // Taken now, before the page can replace them.
  var fetchNow = window.fetch.bind(window);
  var setTimeoutNow = window.setTimeout.bind(window);
  var random = window.crypto.getRandomValues.bind(window.crypto);
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var MapType = Map;
  var PromiseType = Promise;
  var Words = Uint32Array;

  // This document's event channel: a random number it names when it listens and when it asks
  // for its events. The shell answers a poll only with the events of listeners that the same
  // origin registered on that channel, so the number needs no secrecy from other origins; it
  // keeps documents of one origin in one window apart.
  var words = random(new Words(2));
  var channel = (words[0] & 0x1fffff) * 0x100000000 + words[1];
  var next = 0;
  var handlers = new MapType();
  var polling = false;
  // Counts the listen calls that succeeded, so that a poll refused while one was being made
  // is asked again.
  var listened = 0;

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
    var id = ++next;
    handlers.set(id, handler);
    return invoke("plugin:event|listen", { event: event, handler: id, channel: channel }).then(
      function (eventId) {
        ++listened;
        if (!polling) poll();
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

  // One open request at a time on the command scheme, answered by the shell with this
  // channel's next events ([{handler, event, payload}], in the order they were emitted).
  function poll() {
    polling = true;
    var seen = listened;
    fetchNow(eventsEndpoint + channel, {
      method: "POST",
      body: "",
      cache: "no-store",
      credentials: "omit",
    }).then(
      function (response) {
        return response.text().then(function (text) {
          if (!response.ok) {
            // Refused (no listener of ours on the channel, or another poll took it): stop,
            // unless a listen call made meanwhile opened it again.
            polling = false;
            if (listened !== seen) poll();
            return;
          }
          poll();
          deliver(parse(text));
        }, retryLater);
      },
      retryLater
    );
  }

  // The request failed without an answer (the document is going away, or the engine gave it
  // up), or its answer could not be read: asked again a little later, never in a tight loop.
  function retryLater() {
    setTimeoutNow(poll, 1000);
  }

  function deliver(batch) {
    for (var i = 0; i < batch.length; ++i) {
      var handler = handlers.get(batch[i].handler);
      if (!handler) continue;
      try {
        handler({ event: batch[i].event, payload: batch[i].payload });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__KELTO_SHELL__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
