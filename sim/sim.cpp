// Simulated XK40 reader on a pseudo-terminal.
