// The shell's initialisation script: it runs in every document of every window, before the
// page's own scripts, behind the window's generated globals (__KL_PANEL_URL, and __KL_BOOT_LANG
// in the main window). Two independent sections, each installed once per document; neither shows
// anything, and a failure in either leaves the page as it was.

// Desktop bridge: answers the panel's "kelto.tts.*" window messages with the shell's native
// speech commands, so that the panel can leave its own in-page speech aside when the desktop
// can speak.
(function () {
  'use strict';
  if (window.__KELTO_DESKTOP_BRIDGE_INSTALLED__) return;
  window.__KELTO_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__KELTO_DESKTOP__ = true;

  var FAMILY_DOMAIN = '@KELTO_FAMILY_DOMAIN@';
  var MAX_TEXT = 400;
  var nativeTtsProbed = false;
  var nativeTtsAvailable = false;

  // The shell's page-side invoke; nothing when it is absent or throws.
  function invoke(command, args) {
    try {
      var shell = window.__KELTO_SHELL__;
      if (!shell || typeof shell.invoke !== 'function') return undefined;
      return shell.invoke(command, args);
    } catch (e) {
      return undefined;
    }
  }

  // Fire and forget: the outcome of a speak or stop call is not looked at.
  function send(command, args) {
    var pending = invoke(command, args);
    try {
      if (pending && typeof pending.then === 'function') pending.then(null, function () {});
    } catch (e) {}
  }

  // One probe per document. Callers that come while it is pending read the stored answer,
  // which is still false.
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    var pending = invoke('tts_available', {});
    if (!pending || typeof pending.then !== 'function') {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return new Promise(function (resolve) {
      try {
        pending.then(function (value) {
          nativeTtsAvailable = !!value;
          resolve(nativeTtsAvailable);
        }, function () {
          nativeTtsAvailable = false;
          resolve(false);
        });
      } catch (e) {
        nativeTtsAvailable = false;
        resolve(false);
      }
    });
  }

  // The document's own origin, or a host of the family's domain or of this machine, whatever
  // its scheme and port.
  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    var host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return host === FAMILY_DOMAIN || host.endsWith('.' + FAMILY_DOMAIN) ||
        host === 'localhost' || host === '127.0.0.1';
  }

  function onMessage(event) {
    var data = event.data;
    if (!data || typeof data.type !== 'string' || data.type.indexOf('kelto.tts.') !== 0) return;
    if (!isTrustedOrigin(event.origin)) return;
    var type = data.type;
    if (type === 'kelto.tts.speak') {
      var text = typeof data.text === 'string' ? data.text : '';
      text = text.slice(0, MAX_TEXT).trim();
      if (!text) return;
      var lang = typeof data.lang === 'string' ? data.lang : 'fa-IR';
      var rate = typeof data.rate === 'number' && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
      probeNativeTts().then(function (available) {
        if (available) send('tts_speak', {text: text, lang: lang, rate: rate});
      });
    } else if (type === 'kelto.tts.stop') {
      if (nativeTtsAvailable) send('tts_stop', {});
    } else if (type === 'kelto.tts.ping') {
      var source = event.source || window;
      var targetOrigin = event.origin === 'null' ? '*' : event.origin;
      probeNativeTts().then(function (available) {
        if (!available) return;
        try {
          source.postMessage({type: 'kelto.tts.pong'}, targetOrigin);
        } catch (e) {}
      });
    }
  }

  window.addEventListener('message', function (event) {
    try {
      onMessage(event);
    } catch (e) {}
  });
})();

// Launcher scope guard: when a foreign page drops this window on the host's launcher, send it
// back to its own panel, at most 3 times in a row within 15 s.
(function () {
  'use strict';
  if (window.__KL_SCOPE_GUARD__) return;
  window.__KL_SCOPE_GUARD__ = true;

  var KEEP_PARAMS = ['auth', 'next', 'redirect', 'share', 'kelto_sso', 'signin', 'login', 'ticket'];
  var BOUNCE_KEY = 'kelto.scope.bounce';
  var MAX_BOUNCES = 3;
  var BOUNCE_WINDOW_MS = 15000;
  // The address parameter counts when session storage fails; it stops one bounce earlier.
  var MAX_FALLBACK_BOUNCES = 2;

  function isLauncherEntry(path) {
    return path === '' || path === '/' || path === '/index.html' || path === '/index.htm' ||
        path === '/home';
  }

  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.hostname === b.hostname && a.port === b.port;
  }

  // "/app/<name>" of a panel path, or '' when the path is no panel page.
  function ownPanelPath(path) {
    if (path.indexOf('/app/') !== 0) return '';
    var rest = path.slice(5);
    var end = rest.indexOf('/');
    var name = end < 0 ? rest : rest.slice(0, end);
    return name ? '/app/' + name : '';
  }

  // The address to send the window back to, or '' to leave it alone.
  function scopeTarget(start, here, referrer) {
    var s, h;
    try {
      s = new URL(start);
      h = new URL(here);
    } catch (e) {
      return '';
    }
    if (!sameOrigin(s, h)) return '';
    var panel = ownPanelPath(s.pathname);
    if (!panel || panel === '/app/browser') return '';
    if (h.pathname === panel || h.pathname.indexOf(panel + '/') === 0) return '';
    for (var i = 0; i < KEEP_PARAMS.length; i++) {
      if (h.searchParams.has(KEEP_PARAMS[i])) return '';
    }
    if (isLauncherEntry(h.pathname)) return s.href;
    if (referrer) {
      try {
        var r = new URL(referrer);
        if (sameOrigin(r, s) && isLauncherEntry(r.pathname)) return s.href;
      } catch (e) {}
    }
    return '';
  }
  window.__klScopeTarget = scopeTarget;

  try {
    if (window.top !== window) return;
    var start = window.__KL_PANEL_URL;
    if (typeof start !== 'string' || !start) return;
    var here = String(window.location.href);
    var referrer = '';
    try {
      referrer = String(document.referrer || '');
    } catch (e) {
      referrer = '';
    }
    var target = scopeTarget(start, here, referrer);
    if (!target) return;

    var now = Date.now();
    var stored = false;
    try {
      var n = 0;
      var raw = window.sessionStorage.getItem(BOUNCE_KEY);
      if (raw !== null) {
        var record = JSON.parse(raw);
        if (record && typeof record === 'object' && typeof record.t === 'number' &&
            now - record.t < BOUNCE_WINDOW_MS && typeof record.n === 'number') {
          n = record.n | 0;
        }
      }
      if (n >= MAX_BOUNCES) return;
      window.sessionStorage.setItem(BOUNCE_KEY, JSON.stringify({n: n + 1, t: now}));
      stored = true;
    } catch (e) {
      stored = false;
    }
    if (stored) {
      window.location.replace(target);
      return;
    }

    var match = /[?&]klb=(\d+)/.exec(here);
    var seen = match ? Number(match[1]) | 0 : 0;
    if (seen >= MAX_FALLBACK_BOUNCES) return;
    try {
      var next = new URL(target);
      next.searchParams.set('klb', String(seen + 1));
      window.location.replace(next.href);
    } catch (e) {}
  } catch (e) {}
})();
