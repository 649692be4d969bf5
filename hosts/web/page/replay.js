// The world board's recording page: the recording played back on the page by the game's own
// program, in real time (Space pauses, Right plays at 4x), and its result line shown.
(function() {
  var canvas = document.getElementById('screen');
  var result = document.getElementById('result');
  if (!canvas || !result) return;
  var path = '/tmp/recording.replay';

  // The program's exit() unwinds its stack by throwing; that is its end, not an error.
  window.addEventListener('error', function(e) {
    if (e.error && e.error.name === 'ExitStatus') e.preventDefault();
  });

  fetch(canvas.getAttribute('data-recording')).then(function(response) {
    if (!response.ok) throw new Error('HTTP ' + response.status);
    return response.arrayBuffer();
  }).then(function(bytes) {
    window.Module = {
      arguments: [],
      preRun: [function() {
        Module.FS.writeFile(path, new Uint8Array(bytes));
        Module.ENV.VASKARO_REPLAY = path;
        Module.ENV.VASKARO_DATA_DIR = '/assets';
      }],
      print: function() {},
      // The player's last line says whether the playback matched the recording.
      printErr: function(text) { result.textContent = text.replace(/^vaskaro: /, ''); },
      onExit: function(status) { Module.vaskaroExit = status; },
    };
    var program = document.createElement('script');
    program.src = '/play/vaskaro.js';
    document.body.appendChild(program);
  }).catch(function(e) {
    result.textContent = 'The recording could not be loaded (' + e.message + ').';
  });
})();
