// Reader operations: readout, export, clearing, clock and configuration push.
