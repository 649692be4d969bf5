// The page around the program: its text screen, notices, the panel's buttons, the touch
// controls, the pause while the page is hidden or unfocused, the TOP 10 as a file, the
// offline copy, and the end of a run.
(function() {
  var params = new URLSearchParams(location.search);
  var root = document.documentElement;
  var byId = function(id) { return document.getElementById(id); };
  var lines = byId('lines');
  var answer = byId('answer');
  var ended = byId('ended');
  var download = byId('download');
  var notices = byId('notices');
  var toPanel = byId('to-panel');
  var smallScreen = window.matchMedia('(max-width: 700px), (max-height: 500px)');

  // ---- The text screen and notices -----------------------------------------------------------
  // The program's text console: a line that starts by clearing the screen clears the panel;
  // the console's clear on a terminal takes back its own last N rows ("\r ESC[NA ESC[J").
  var clearScreen = '\x1b[H\x1b[2J';
  var eraseRows = /^\r\x1b\[(\d+)A\x1b\[J/;
  function print(text, error) {
    var at = text.lastIndexOf(clearScreen);
    if (at >= 0) {
      lines.textContent = '';
      text = text.slice(at + clearScreen.length);
    }
    var erase = eraseRows.exec(text);
    if (erase) {
      for (var n = Number(erase[1]); n > 0 && lines.lastChild; --n) lines.removeChild(lines.lastChild);
      text = text.slice(erase[0].length);
    }
    var line = document.createElement('span');
    if (error) line.className = 'error';
    line.textContent = text + '\n';
    lines.appendChild(line);
  }
  function notice(text) {
    var p = document.createElement('p');
    p.textContent = text;
    notices.appendChild(p);
    toPanel.classList.add('has-notice');
  }
  // On a small screen the panel is below the play area: brought into view when it asks.
  function showPanel(element) {
    if (smallScreen.matches) (element || byId('side')).scrollIntoView({ block: 'nearest' });
  }

  // ---- Settings, kept in the browser ---------------------------------------------------------
  var kSettings = 'vaskaro settings';
  var settings = { controls: 'auto', hand: 'right', size: 'medium', dpad: true, focusPause: true };
  try {
    var kept = JSON.parse(localStorage.getItem(kSettings) || '{}');
    Object.keys(settings).forEach(function(k) { if (typeof kept[k] === typeof settings[k]) settings[k] = kept[k]; });
  } catch (e) { /* no storage: the defaults */ }
  var coarse = window.matchMedia('(pointer: coarse)');
  function applySettings() {
    var touch = settings.controls === 'on' || (settings.controls === 'auto' && coarse.matches);
    root.classList.toggle('touch', touch);
    root.classList.toggle('left-hand', settings.hand === 'left');
    root.classList.toggle('no-pad', !settings.dpad);
    root.setAttribute('data-size', settings.size);
    updatePause();
  }
  function saveSettings() {
    try { localStorage.setItem(kSettings, JSON.stringify(settings)); } catch (e) { /* kept for this page only */ }
    applySettings();
  }
  [['set-controls', 'controls'], ['set-hand', 'hand'], ['set-size', 'size']].forEach(function(pair) {
    var select = byId(pair[0]);
    select.value = settings[pair[1]];
    select.addEventListener('change', function() { settings[pair[1]] = select.value; saveSettings(); });
  });
  [['set-dpad', 'dpad'], ['set-focus-pause', 'focusPause']].forEach(function(pair) {
    var box = byId(pair[0]);
    box.checked = settings[pair[1]];
    box.addEventListener('change', function() { settings[pair[1]] = box.checked; saveSettings(); });
  });
  if (coarse.addEventListener) coarse.addEventListener('change', applySettings);

  // ---- The program ---------------------------------------------------------------------------
  // Starts the page again: the plain game, or the program's own TOP 10 reset (its prompt
  // answered here).
  function startAgain(top10) {
    var next = new URLSearchParams(params);
    next.delete('top10');
    if (top10) next.set('top10', '1');
    var query = next.toString();
    location.href = location.pathname + (query ? '?' + query : '');
  }

  var running = true;
  var afterEnd = null;
  var graphics = false;
  // Ends the running program the safe way (its table saved), then `then`.
  function endThen(then) {
    if (!running) return then();
    afterEnd = then;
    Module._vaskaro_web_quit();
  }

  // The recording's name, by the start's local date and time, as on the desktop.
  var two = function(n) { return (n < 10 ? '0' : '') + n; };
  var started = new Date();
  var recordingName = 'vaskaro-' + started.getFullYear() + '-' + two(started.getMonth() + 1) + '-' +
    two(started.getDate()) + '_' + two(started.getHours()) + two(started.getMinutes()) + two(started.getSeconds()) +
    '.replay';

  // The session's recording as a link: vaskaro-replay FILE plays it on the desktop.
  function offerRecording() {
    if (!Module.vaskaroRecording) return;
    download.href = URL.createObjectURL(new Blob([Module.vaskaroRecording], { type: 'text/plain' }));
    download.download = recordingName;
    download.hidden = false;
  }

  var stage = byId('stage');
  // The PC preset: chosen in the panel and kept in the browser; a change starts the program
  // again, the safe way, on the new one.
  var pcChoice = document.getElementById('pc');
  var pcKey = 'vaskaro.pc';
  var storedPc = null;
  try { storedPc = localStorage.getItem(pcKey); } catch (e) {}
  if (storedPc && pcChoice.querySelector('option[value="' + storedPc + '"]')) pcChoice.value = storedPc;
  else pcChoice.value = '486dx2-66';

  window.Module = {
    arguments: params.has('top10') ? ['/top10'] : [],
    vaskaroPc: pcChoice.value,
    print: function(text) { print(text, false); },
    printErr: function(text) { print(text, true); },
    vaskaroNotice: notice,
    vaskaroKeyWait: function(state) {
      answer.hidden = state !== 1 || !params.has('top10');
      if (!answer.hidden) showPanel(answer);
    },
    vaskaroMode: function(mode) {
      graphics = mode === 0x13;
      // The program read a chosen TOP 10 file as its table: it takes the stored table's place.
      if (graphics && Module.vaskaroTable.candidate) {
        Module.vaskaroTable.accept(function(error) {
          notice(error ? 'The TOP 10 file could not be stored (' + error + ').' : 'The TOP 10 was loaded from the file.');
        });
      }
    },
    vaskaroBorder: function(colour) { stage.style.background = colour; },
    onRuntimeInitialized: function() { updatePause(); },
    onExit: function(status) {
      running = false;
      answer.hidden = true;
      ended.hidden = false;
      document.title = 'Vaskaro (ended)';
      Module.vaskaroExit = status;
      updatePause();
      if (Module.vaskaroTable.candidate) {
        Module.vaskaroTable.candidate = null;
        notice('The TOP 10 file was refused: the program did not take it as its table (see the text screen). The TOP 10 in this browser is unchanged.');
      }
      offerRecording();
      if (afterEnd) afterEnd();
      else showPanel(ended);
    },
  };

  // The program's exit() unwinds its stack by throwing; that is its end, not an error.
  window.addEventListener('error', function(e) {
    if (e.error && e.error.name === 'ExitStatus') e.preventDefault();
  });

  // A page that goes away (a reload, another address, the tab closed) ends the program the safe
  // way at once, as closing the window does on the desktop: a name being typed is kept.
  window.addEventListener('pagehide', function() {
    if (!running || !Module.calledRun) return;
    Module.vaskaroUnloading = true;
    Module.vaskaroTable.unload();
    Module._vaskaro_web_quit();
  });
  // Back from the browser's page cache with the program ended: a fresh start.
  window.addEventListener('pageshow', function(e) {
    if (e.persisted && !running) startAgain(false);
  });

  // ---- Keys from the page's controls ---------------------------------------------------------
  // (Not through ccall: with the program asleep, ccall would take its end for the call's.)
  function key(name) {
    if (!running || !Module.calledRun) return;
    var text = Module.allocateUTF8(name);
    Module._vaskaro_web_key(text);
    Module._free(text);
  }
  function press(button, action) {
    button.addEventListener('click', function() {
      button.blur();  // keys go to the game, not to the button
      action();
    });
  }
  Array.prototype.forEach.call(answer.querySelectorAll('button'), function(b) {
    press(b, function() { Module._vaskaro_web_press(b.getAttribute('data-key').charCodeAt(0)); });
  });
  // The touch buttons act when pressed, not when let go.
  Array.prototype.forEach.call(document.querySelectorAll('#actions button[data-key]'), function(b) {
    b.addEventListener('pointerdown', function(e) {
      e.preventDefault();
      key(b.getAttribute('data-key'));
    });
  });

  // Swipes on the picture: one arrow key as soon as a swipe is recognised, by 45-degree
  // sectors; the next swipe can start before the finger lifts, so a quick zig-zag works. A tap
  // is Enter (in the menu, swipes choose and a tap confirms).
  var kSwipeCssPx = 24;      // a swipe's least length
  var kTapMs = 400;          // a tap's longest press
  var swipe = null;
  var arrows = { up: 'ArrowUp', down: 'ArrowDown', left: 'ArrowLeft', right: 'ArrowRight' };
  function direction(dx, dy) {
    if (Math.abs(dx) > Math.abs(dy)) return dx > 0 ? 'right' : 'left';
    return dy > 0 ? 'down' : 'up';
  }
  stage.addEventListener('pointerdown', function(e) {
    if (e.pointerType === 'mouse') return;
    e.preventDefault();
    stage.setPointerCapture(e.pointerId);
    swipe = { id: e.pointerId, x: e.clientX, y: e.clientY, t: e.timeStamp, last: null, moved: false };
  });
  stage.addEventListener('pointermove', function(e) {
    if (!swipe || e.pointerId !== swipe.id) return;
    var dx = e.clientX - swipe.x;
    var dy = e.clientY - swipe.y;
    if (Math.hypot(dx, dy) < kSwipeCssPx) return;
    var d = direction(dx, dy);
    swipe.moved = true;
    swipe.x = e.clientX;
    swipe.y = e.clientY;
    // Going on the same way is the same swipe.
    if (d === swipe.last) return;
    swipe.last = d;
    key(arrows[d]);
  });
  function endSwipe(e) {
    if (!swipe || e.pointerId !== swipe.id) return;
    if (!swipe.moved && e.type === 'pointerup' && e.timeStamp - swipe.t <= kTapMs) key('Enter');
    swipe = null;
  }
  stage.addEventListener('pointerup', endSwipe);
  stage.addEventListener('pointercancel', endSwipe);

  // The arrows pad: the direction from its centre, by quarters; a thumb can slide round it.
  var pad = byId('pad');
  var padOn = null;
  function padAt(e) {
    var r = pad.getBoundingClientRect();
    var dx = e.clientX - (r.left + r.width / 2);
    var dy = e.clientY - (r.top + r.height / 2);
    if (Math.hypot(dx, dy) < r.width * 0.12) return;  // the dead centre
    var d = direction(dx, dy);
    if (d === padOn) return;
    padOn = d;
    pad.setAttribute('data-on', d);
    key(arrows[d]);
  }
  pad.addEventListener('pointerdown', function(e) {
    e.preventDefault();
    pad.setPointerCapture(e.pointerId);
    padOn = null;
    padAt(e);
  });
  pad.addEventListener('pointermove', function(e) { if (pad.hasPointerCapture(e.pointerId)) padAt(e); });
  function padUp() {
    padOn = null;
    pad.removeAttribute('data-on');
  }
  pad.addEventListener('pointerup', padUp);
  pad.addEventListener('pointercancel', padUp);

  // The name with the phone's own keyboard: what the field gains is typed, what it loses is
  // taken back with Backspace, Enter ends the entry. Its keys do not also reach the page.
  var nameField = byId('name');
  var typed = '';
  nameField.addEventListener('keydown', function(e) {
    e.stopPropagation();
    if (e.key === 'Enter') {
      e.preventDefault();
      endName();
    } else if (e.key === 'Backspace' && nameField.value === '') {
      key('Backspace');
    } else if (e.key === 'Escape') {
      key('Escape');
    }
  });
  nameField.addEventListener('input', function() {
    var now = nameField.value;
    var same = 0;
    while (same < typed.length && same < now.length && typed[same] === now[same]) ++same;
    for (var i = typed.length; i > same; --i) key('Backspace');
    Array.from(now.slice(same)).forEach(function(ch) { key(ch); });
    typed = now;
  });
  function endName() {
    key('Enter');
    nameField.value = typed = '';
    nameField.blur();
  }
  byId('name-form').addEventListener('submit', function(e) {
    e.preventDefault();
    endName();
  });

  // ---- Fullscreen: the browser's, or the page's own where it has none ------------------------
  var game = byId('game');
  function inFullscreen() { return !!document.fullscreenElement || root.classList.contains('css-fullscreen'); }
  Array.prototype.forEach.call(document.querySelectorAll('.fullscreen'), function(b) {
    press(b, function() {
      if (inFullscreen()) {
        if (document.fullscreenElement) document.exitFullscreen();
        root.classList.remove('css-fullscreen');
      } else if (document.fullscreenEnabled && game.requestFullscreen) {
        game.requestFullscreen().catch(function() { root.classList.add('css-fullscreen'); });
      } else {
        root.classList.add('css-fullscreen');
        window.scrollTo(0, 0);
      }
    });
  });
  press(toPanel, function() {
    root.classList.remove('css-fullscreen');
    toPanel.classList.remove('has-notice');
    byId('side').scrollIntoView();
  });

  // ---- The pause: a hidden page, or one that lost the focus (a setting) ----------------------
  var focused = true;
  var paused = false;
  function updatePause() {
    var now = running && (document.visibilityState === 'hidden' || (settings.focusPause && !focused));
    if (now !== paused && Module.calledRun) {
      paused = now;
      if (running) Module._vaskaro_web_pause(paused ? 1 : 0);
    }
    root.classList.toggle('paused', paused);
    document.title = paused ? 'Vaskaro (paused)' : running ? 'Vaskaro' : 'Vaskaro (ended)';
  }
  window.addEventListener('blur', function() { focused = false; updatePause(); });
  window.addEventListener('focus', function() { focused = true; updatePause(); });
  document.addEventListener('visibilitychange', updatePause);

  // ---- The panel's buttons -------------------------------------------------------------------
  press(byId('restart'), function() { startAgain(false); });
  press(byId('reset'), function() { endThen(function() { startAgain(true); }); });
  pcChoice.addEventListener('change', function() {
    try { localStorage.setItem(pcKey, pcChoice.value); } catch (e) {}
    pcChoice.blur();  // keys go to the game
    endThen(function() { startAgain(false); });
  });

  // The TOP 10 as a file: the same vaskaro.dat bytes as the desktop program's.
  var savedTable = byId('saved-table');
  press(byId('save-table'), function() {
    Module.vaskaroTable.stored(function(bytes, why) {
      if (!bytes) return notice('There is no TOP 10 to save: ' + why + '.');
      if (savedTable.href) URL.revokeObjectURL(savedTable.href);
      savedTable.href = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
      savedTable.download = 'vaskaro.dat';
      savedTable.textContent = 'vaskaro.dat';
      savedTable.hidden = false;
      savedTable.click();
    });
  });
  // A file chosen to load: the program starts again on it and checks it as its table; only a
  // table it takes replaces the stored one.
  var kMaxTableBytes = 65536;
  var tableFile = byId('table-file');
  press(byId('load-table'), function() { tableFile.click(); });
  tableFile.addEventListener('change', function() {
    var file = tableFile.files[0];
    tableFile.value = '';
    if (!file) return;
    if (file.size > kMaxTableBytes) return notice('"' + file.name + '" was refused: it is too large to be a TOP 10 file. The TOP 10 in this browser is unchanged.');
    file.arrayBuffer().then(function(buffer) {
      if (!Module.vaskaroTable.choose(new Uint8Array(buffer))) {
        return notice('"' + file.name + '" could not be loaded: this browser keeps no data for the page.');
      }
      endThen(function() { startAgain(false); });
    });
  });

  // ---- The offline copy: a service worker with every file of this build -------------------
  if ('serviceWorker' in navigator && window.isSecureContext) {
    var updating = false;
    navigator.serviceWorker.addEventListener('controllerchange', function() {
      if (updating) location.reload();
    });
    navigator.serviceWorker.register('sw.js').then(function(registration) {
      Module.vaskaroServiceWorker = registration;
      // A new build is offered, never mixed with this one: it takes over when asked to.
      var offer = function() {
        if (!registration.waiting || !navigator.serviceWorker.controller) return;
        byId('update').hidden = false;
        toPanel.classList.add('has-notice');
      };
      offer();
      registration.addEventListener('updatefound', function() {
        var worker = registration.installing;
        if (worker) worker.addEventListener('statechange', function() { if (worker.state === 'installed') offer(); });
      });
      press(byId('reload'), function() {
        endThen(function() {
          updating = true;
          if (registration.waiting) registration.waiting.postMessage('take over');
          else location.reload();
        });
      });
    }).catch(function(e) { notice('This page cannot be kept for offline play here (' + e.message + ').'); });
  }

  applySettings();
})();
