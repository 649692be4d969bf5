// The page's part for the world TOP 100, shown when the page comes from a board: "Play for
// the world TOP 100" starts a game for a session of the board (its start time places every
// picture, its token goes into the recording), and after a session that made a TOP 10 entry
// "Send to the world TOP 100" sends the recording and shows what the board's playback made of it.
(function() {
  var params = new URLSearchParams(location.search);
  var kSession = 'vaskaro-board-session';  // the session between its request and the game, in this tab
  var api = '../api/v1/';
  var side = document.getElementById('side');
  if (!side || !window.Module) return;

  var panel = document.createElement('section');
  panel.id = 'board';
  panel.hidden = true;
  var title = document.createElement('h2');
  title.textContent = 'The world TOP 100';
  var buttons = document.createElement('div');
  buttons.className = 'buttons';
  var play = document.createElement('button');
  play.type = 'button';
  play.id = 'board-play';
  play.textContent = 'Play for the world TOP 100';
  var send = document.createElement('button');
  send.type = 'button';
  send.id = 'board-send';
  send.textContent = 'Send to the world TOP 100';
  send.hidden = true;
  var said = document.createElement('p');
  said.id = 'board-status';
  said.setAttribute('aria-live', 'polite');
  var link = document.createElement('a');
  link.href = '../';
  link.textContent = 'See the world TOP 100';
  buttons.append(play, send);
  panel.append(title, buttons, said, link);
  var after = side.querySelector('.buttons');
  side.insertBefore(panel, after ? after.nextSibling : side.firstChild);

  function say(text, href, label) {
    said.textContent = text;
    if (href) {
      var a = document.createElement('a');
      a.href = href;
      a.textContent = label;
      said.append(' ', a);
    }
  }

  // Shown only where a board answers for this page's origin. A board serves the page below
  // its own pages (/play/): a page at the root of its server asks nothing, so a plain static
  // server sees no request for an address it does not have.
  if (location.pathname.replace(/[^/]*$/, '') !== '/') {
    fetch('../healthz').then(function(r) { return r.ok ? r.json() : null; }).then(function(health) {
      if (health && health.board === 'vaskaro') panel.hidden = false;
    }).catch(function() {});
  }

  // A game for a session: the start time is in the address, the token is taken once.
  var session = null;
  if (params.has('board')) {
    try { session = JSON.parse(sessionStorage.getItem(kSession) || 'null'); } catch (e) { session = null; }
    sessionStorage.removeItem(kSession);
    if (session && session.start === params.get('time')) {
      Module.preRun = (Module.preRun || []).concat([function() { Module.ENV.VASKARO_SESSION = session.token; }]);
      say('This game is played for the world TOP 100.');
    } else {
      session = null;
    }
  }

  var ended = false;
  var afterExit = null;
  var pageExit = Module.onExit;
  Module.onExit = function(status) {
    if (pageExit) pageExit(status);
    ended = true;
    if (afterExit) return afterExit();
    if (newEntries().length > 0) send.hidden = false;
  };

  function answer(response) {
    return response.json().catch(function() { return {}; }).then(function(body) {
      if (!response.ok) throw new Error(body.error || 'HTTP ' + response.status);
      return body;
    });
  }

  function press(button, action) {
    button.addEventListener('click', function() {
      button.blur();  // keys go to the game, not to the button
      action();
    });
  }

  press(play, function() {
    say('Asking the world TOP 100 for a session...');
    fetch(api + 'sessions', { method: 'POST' }).then(answer).then(function(s) {
      sessionStorage.setItem(kSession, JSON.stringify({ token: s.token, start: s.start }));
      var go = function() {
        var next = new URLSearchParams(params);
        next.delete('top10');
        next.set('board', '1');
        next.set('time', s.start);
        location.href = location.pathname + '?' + next.toString();
      };
      if (ended || !Module.calledRun) return go();
      afterExit = go;  // the running program ends the safe way first
      Module._vaskaro_web_quit();
    }).catch(function(e) { say('No session from the world TOP 100: ' + e.message); });
  });

  press(send, function() {
    send.disabled = true;
    say('Sending the recording...');
    fetch(api + 'recordings', {
      method: 'POST', headers: { 'Content-Type': 'application/x-vaskaro-recording' }, body: Module.vaskaroRecording,
    }).then(answer).then(follow).catch(function(e) {
      say('Not sent: ' + e.message);
      send.disabled = false;
    });
  });

  // The recording's state until the board has played it back.
  function follow(state) {
    var page = '../recording/' + state.id;
    if (state.state === 'pending') {
      say('Sent: the board is playing recording ' + state.id + ' back...');
      setTimeout(function() {
        fetch(api + 'recordings/' + state.id).then(answer).then(follow).catch(function(e) { say('No answer: ' + e.message); });
      }, 500);
    } else if (state.state === 'verified') {
      var entries = (state.entries || []).map(function(e) { return e.name + ' ' + e.score; }).join(', ');
      say('Verified: ' + (entries || 'no new TOP 10 entry') + '.', page, 'Recording ' + state.id);
    } else {
      say('Refused: ' + state.reason + '.', page, 'Recording ' + state.id);
    }
  }

  // The score file's entries (score, name) as texts, from its bytes.
  function tableEntries(text) {
    var lines = text.split('\r\n');
    var out = [];
    for (var i = 0; i < 10; ++i) out.push(Number((lines[i] || '').trim()) + '\t' + (lines[10 + i] || ''));
    return out;
  }
  function bytesText(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; ++i) text += String.fromCharCode(bytes[i]);
    return text;
  }
  // The entries of the table after the session that the table before it did not have; none
  // for the "/top10" reset.
  function newEntries() {
    if (!Module.vaskaroRecording) return [];
    var before = '';
    bytesText(Module.vaskaroRecording).split('\n').forEach(function(line) {
      if (line.indexOf('scores ') !== 0 || line === 'scores missing') return;
      before += line.slice(7).replace(/\\(x([0-9a-fA-F]{2})|r|n)/g, function(all, kind, hex) {
        return hex ? String.fromCharCode(parseInt(hex, 16)) : kind === 'r' ? '\r' : '\n';
      });
    });
    var after;
    try { after = bytesText(Module.FS.readFile('/game/vaskaro.dat')); } catch (e) { return []; }
    var left = {};
    tableEntries(before).forEach(function(e) { left[e] = (left[e] || 0) + 1; });
    var added = tableEntries(after).filter(function(e) {
      if (left[e]) return !(left[e]--);
      return true;
    });
    var reset = tableEntries(after).every(function(e) { return e === '0\tNivalux'; });
    return reset ? [] : added;
  }
})();
