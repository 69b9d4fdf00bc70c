// Reader link: serial port, reader session.
