// Cryptography: DES codec, reader codes, file cipher, site-code store.
