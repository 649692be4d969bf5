// The headless program under Node: the host's settings come from the environment, and the
// standard streams are terminals only when they really are, as for the desktop program.
Module.preRun = Module.preRun || [];
Module.preRun.push(function() {
  Object.keys(process.env).forEach(function(name) {
    if (name.indexOf('VASKARO_') === 0) ENV[name] = process.env[name];
  });
});
Module.onRuntimeInitialized = function() {
  var tty = require('tty');
  [0, 1, 2].forEach(function(fd) {
    if (FS.streams[fd]) FS.streams[fd].tty = tty.isatty(fd);
  });
};
