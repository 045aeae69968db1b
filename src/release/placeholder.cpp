// The release layer's sources arrive with publishing and installation.
