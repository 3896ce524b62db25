// Shared by the scenario pages: keltoReport(key, value) posts the value as JSON to the test
// host's report endpoint on the web host, from whichever host the page is on. A plain-text
// body keeps it a simple cross-origin request (no preflight).
(function () {
  "use strict";
  const endpoint = "https://{{web_host}}/__report/";
  window.keltoReport = function (key, value) {
    return fetch(endpoint + encodeURIComponent(key), {
      method: "POST",
      mode: "cors",
      keepalive: true,
      headers: { "Content-Type": "text/plain" },
      body: JSON.stringify(value),
    });
  };
})();
