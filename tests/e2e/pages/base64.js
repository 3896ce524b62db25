// Shared by the pages that hand the shell an installer: keltoBase64(bytes) encodes a Uint8Array
// as the panel does for kelto_update_chunk, in slices small enough for one String.fromCharCode.
(function () {
  "use strict";
  window.keltoBase64 = function (bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  };
})();
