// The browser host's side in the page: sleeping, drawing, the page's settings and the saves.
mergeInto(LibraryManager.library, {
#if ASYNCIFY
  vaskaro_web_sleep__deps: ['$Asyncify'],
  vaskaro_web_sleep: function(ms) {
    return Asyncify.handleSleep(function(wakeUp) {
      // The page goes away: the program runs to its end at once (page.js).
      if (Module.vaskaroUnloading) return wakeUp();
      var done = false;
      var finish = function() {
        if (done) return;
        done = true;
        clearTimeout(timer);
        Module.vaskaroWake = null;
        wakeUp();
      };
      var timer = setTimeout(finish, ms);
      // A key or an event ends the sleep once its handler has returned; at once when the page
      // goes away.
      Module.vaskaroWake = function() {
        if (Module.vaskaroUnloading) finish();
        else Promise.resolve().then(finish);
      };
    });
  },

  // The score file's lock between the page's tabs (files.js).
  vaskaro_web_take_lock__deps: ['$Asyncify'],
  vaskaro_web_take_lock: function(name, waitMs) {
    return Asyncify.handleSleep(function(wakeUp) {
      Module.vaskaroTable.take(UTF8ToString(name), waitMs, function(had) { wakeUp(had ? 1 : 0); });
    });
  },
  vaskaro_web_give_lock__deps: ['$Asyncify'],
  vaskaro_web_give_lock: function() {
    return Asyncify.handleSleep(function(wakeUp) {
      Module.vaskaroTable.give(function() { wakeUp(); });
    });
  },
#else
  // The headless program under Node never waits and has no page.
  vaskaro_web_sleep: function(ms) { abort('the browser host needs Asyncify'); },
  vaskaro_web_take_lock: function(name, waitMs) { abort('the browser host needs Asyncify'); },
  vaskaro_web_give_lock: function() { abort('the browser host needs Asyncify'); },
#endif

  vaskaro_web_wake: function() {
    if (Module.vaskaroWake) Module.vaskaroWake();
  },

  // The part of the frame that changed on the page's 320 x 200 canvas, which the page scales;
  // the colour around the picture is set only when it changes.
  vaskaro_web_draw: function(rgba, x, y, w, h, border) {
    var s = Module.vaskaroScreen;
    if (!s) {
      var canvas = document.getElementById('screen');
      canvas.width = 320;
      canvas.height = 200;
      s = Module.vaskaroScreen = {
        context: canvas.getContext('2d', { alpha: false }),
        image: new ImageData(new Uint8ClampedArray(HEAPU8.buffer, rgba, 320 * 200 * 4), 320, 200),
        border: -1,
      };
    }
    s.context.putImageData(s.image, 0, 0, x, y, w, h);
    if (border !== s.border) {
      s.border = border;
      if (Module.vaskaroBorder) Module.vaskaroBorder('#' + (0x1000000 + border).toString(16).slice(1));
    }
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

  vaskaro_web_mode: function(mode) {
    if (Module.vaskaroMode) Module.vaskaroMode(mode);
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
