// The shell's core pieces (settings file, start-up and close-down) live in
// this library beside the window that drives them.
