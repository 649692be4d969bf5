// The browser host's side in the page: sleeping, drawing, the page's settings and the saves.
mergeInto(LibraryManager.library, {
#if ASYNCIFY
  vaskaro_web_sleep__deps: ['$Asyncify'],
  vaskaro_web_sleep: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      var done = false;
      var finish = function() {
        if (done) return;
        done = true;
        clearTimeout(timer);
        Module.vaskaroWake = null;
        wakeUp();
      };
      var timer = setTimeout(finish, ms);
      // A key or an event ends the sleep once its handler has returned.
      Module.vaskaroWake = function() { Promise.resolve().then(finish); };
    });
  },
#else
  // The headless program under Node never waits.
  vaskaro_web_sleep: function(ms) { abort('the browser host needs Asyncify'); },
#endif

  vaskaro_web_wake: function() {
    if (Module.vaskaroWake) Module.vaskaroWake();
  },

  vaskaro_web_draw: function(rgba, scaleX, scaleY, x, y, w, h, border) {
    var canvas = document.getElementById('screen');
    var s = Module.vaskaroScreen;
    if (!s) {
      s = Module.vaskaroScreen = { small: document.createElement('canvas'), big: document.createElement('canvas') };
      s.small.width = 320;
      s.small.height = 200;
      s.smallContext = s.small.getContext('2d');
      s.context = canvas.getContext('2d', { alpha: false });
    }
    var pixels = new Uint8ClampedArray(HEAPU8.buffer, rgba, 320 * 200 * 4);
    s.smallContext.putImageData(new ImageData(pixels, 320, 200), 0, 0);
    // Whole-number enlargement with sharp pixels first, then smoothly to the canvas.
    var source = s.small;
    if (scaleX > 1 || scaleY > 1) {
      if (s.big.width !== 320 * scaleX || s.big.height !== 200 * scaleY) {
        s.big.width = 320 * scaleX;
        s.big.height = 200 * scaleY;
        s.bigContext = s.big.getContext('2d');
      }
      s.bigContext.imageSmoothingEnabled = false;
      s.bigContext.drawImage(s.small, 0, 0, s.big.width, s.big.height);
      source = s.big;
    }
    var c = s.context;
    c.fillStyle = '#' + (0x1000000 + border).toString(16).slice(1);
    c.fillRect(0, 0, canvas.width, canvas.height);
    c.imageSmoothingEnabled = true;
    c.drawImage(source, x, y, w, h);
    Module.vaskaroLayout = { x: x, y: y, w: w, h: h, scaleX: scaleX, scaleY: scaleY };
    Module.vaskaroFrames = (Module.vaskaroFrames || 0) + 1;
  },

  vaskaro_web_start_time: function() {
    var text = new URLSearchParams(location.search).get('time');
    var m = text && /^(\d\d):(\d\d):(\d\d)\.(\d\d)$/.exec(text);
    if (!m || +m[1] > 23 || +m[2] > 59 || +m[3] > 59) return -1;
    return ((+m[1] * 60 + +m[2]) * 60 + +m[3]) * 100 + +m[4];
  },

  vaskaro_web_pc: function(out, size) {
    stringToUTF8(Module.vaskaroPc || '', out, size);
  },

  vaskaro_web_key_wait: function(state) {
    if (Module.vaskaroKeyWait) Module.vaskaroKeyWait(state);
  },

  vaskaro_web_saving: function() {
    return Module.vaskaroSaving && Module.vaskaroSaving() ? 1 : 0;
  },

  // The session's recording, kept for the page's download link.
  vaskaro_web_recording__deps: ['$FS'],
  vaskaro_web_recording: function(path) {
    try {
      Module.vaskaroRecording = FS.readFile(UTF8ToString(path));
    } catch (e) {
      Module.printErr('vaskaro: the session was not recorded');
    }
  },
});
