// The page around the program: its text screen, the buttons, the end of a run.
(function() {
  var params = new URLSearchParams(location.search);
  var lines = document.getElementById('lines');
  var answer = document.getElementById('answer');
  var ended = document.getElementById('ended');
  var download = document.getElementById('download');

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
    vaskaroKeyWait: function(state) { answer.hidden = state !== 1 || !params.has('top10'); },
    onExit: function(status) {
      running = false;
      answer.hidden = true;
      ended.hidden = false;
      document.title = 'Vaskaro (ended)';
      Module.vaskaroExit = status;
      offerRecording();
      if (afterEnd) afterEnd();
    },
  };

  // The program's exit() unwinds its stack by throwing; that is its end, not an error.
  window.addEventListener('error', function(e) {
    if (e.error && e.error.name === 'ExitStatus') e.preventDefault();
  });

  function press(button, action) {
    button.addEventListener('click', function() {
      button.blur();  // keys go to the game, not to the button
      action();
    });
  }
  Array.prototype.forEach.call(answer.querySelectorAll('button'), function(b) {
    press(b, function() {
      Module._vaskaro_web_press(b.getAttribute('data-key').charCodeAt(0));
    });
  });
  press(document.getElementById('fullscreen'), function() {
    var game = document.getElementById('game');
    if (game.requestFullscreen) game.requestFullscreen();
  });
  press(document.getElementById('restart'), function() { startAgain(false); });
  pcChoice.addEventListener('change', function() {
    try { localStorage.setItem(pcKey, pcChoice.value); } catch (e) {}
    pcChoice.blur();  // keys go to the game
    if (!running) return startAgain(false);
    afterEnd = function() { startAgain(false); };
    Module._vaskaro_web_quit();
  });
  press(document.getElementById('reset'), function() {
    // A running program ends the safe way first.
    if (!running) return startAgain(true);
    afterEnd = function() { startAgain(true); };
    Module._vaskaro_web_quit();
  });
})();
