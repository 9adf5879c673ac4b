#pragma once
// Voice notes of the messaging app (".aud" files) to WAV files.
//
// A file whose bytes 2 to 10 are "#!SILK_V3" is SILK and goes to SilkToWav, any other
// to AmrToWav (the callers choose). Both return the path of a new WAV file in
// VoiceTempDir(), which the caller may move, copy or delete, or a short status code.
// Both may run on any thread, several at a time; each call gets WAV names of its own.
//
// AMR is decoded in-process with libopencore-amrnb. SILK is decoded by the npm
// package silk-wasm, run by Node.js ("node" on PATH) through the script
// "silk2wav.mjs" that the build copies beside the executable: a few long-lived
// decoder processes (one per core, at most 8, started as notes need them, each
// ending after a minute without work) take one note at a time over a socket. The
// package is looked for in "node_modules" beside the executable, then one and two
// folders up (so a build in <repo>/build/bin uses <repo>/node_modules, installed by
// `npm ci`).

#include <QByteArray>
#include <QString>

// The longest note decoded, in milliseconds. The app records at most a minute; a note
// that would decode to more than three minutes is no real note (a crafted file of
// empty frames turns 2 MiB into hours of samples) and is refused unplayed, so a
// conversion never writes more than ~3 MB (AMR, 8 kHz) or ~9 MB (SILK, 24 kHz).
inline constexpr int kMaxVoiceNoteMs = 3 * 60 * 1000;
// Either conversion's code for a note longer than kMaxVoiceNoteMs.
inline constexpr char kVoiceTooLong[] = "3";

// AmrToWav status codes (anything else is the WAV path).
inline constexpr char kAmrNoFile[] = "0";        // the voice file does not exist
inline constexpr char kAmrDecodeFailed[] = "1";  // not AMR audio, or corrupt
inline constexpr char kAmrNoData[] = "2";        // the voice file or the work folder cannot be used
// "-2", "6" and "7" (decoder library missing, unloadable, without entry point)
// cannot happen: the decoder is linked into the program.

// SilkToWav status codes (anything else is the WAV path).
inline constexpr char kSilkFailed[] = "0";        // missing file, not SILK audio, or corrupt
inline constexpr char kSilkNoDecoder[] = "-1";    // Node.js, the script or silk-wasm is missing

// SilkDecode results.
inline constexpr int kSilkDecodeMissing = -1820; // Node.js, the script or silk-wasm is missing
inline constexpr int kSilkDecodeFailed = 0;
inline constexpr int kSilkDecodeOk = 1;
inline constexpr int kSilkDecodeTooLong = 2;     // the audio would run past kMaxVoiceNoteMs

// An AMR-NB voice note, with or without the "#!AMR\n" file header, to an 8 kHz WAV.
// kVoiceTooLong (and no WAV) for a note longer than maxMs.
QString AmrToWav(const QString &file, int maxMs = kMaxVoiceNoteMs);
// A SILK voice note (one byte, whatever its value, then "#!SILK_V3") to a 24 kHz WAV.
// kVoiceTooLong (and no WAV) for a note longer than maxMs: one with more packets than
// maxMs holds 20 ms frames is refused before it reaches the decoder, and the decoder
// refuses audio longer than maxMs.
QString SilkToWav(const QString &file, int maxMs = kMaxVoiceNoteMs);
// Decodes the SILK file input (its first byte 0x02, as silk-wasm expects) into the
// WAV file output, refusing audio longer than maxMs (kSilkDecodeTooLong). Blocks while
// every decoder process is busy, then for up to a minute. A failed decode leaves no
// output.
int SilkDecode(const QString &input, const QString &output, int maxMs = kMaxVoiceNoteMs);
// The packets of a SILK note (the app's form: one byte, "#!SILK_V3", then packets of a
// 16-bit little-endian length and that many bytes), counted up to the end marker (a
// negative length) or the end of the data; a packet cut short counts.
qint64 SilkPacketCount(const QByteArray &note);

// The private folder (mode 0700, removed when the program ends) holding the WAV
// files; empty when it cannot be created.
QString VoiceTempDir();
// The node_modules folder that holds silk-wasm, or empty when none is found.
QString SilkModulesDir();

// The same work on a note already read (the export reads it through a guarded
// descriptor), with the same cap; name names the note in the log. AmrNoteToWav puts
// the WAV file's bytes into *wav and returns "", or returns an AmrToWav status code;
// SilkNoteToWav returns a new WAV file in VoiceTempDir() or a SilkToWav status code.
QString AmrNoteToWav(QByteArray note, QByteArray *wav, int maxMs = kMaxVoiceNoteMs, const QString &name = {});
QString SilkNoteToWav(QByteArray note, int maxMs = kMaxVoiceNoteMs, const QString &name = {});

// True when the first bytes of a voice note hold the SILK header after the app's one
// leading byte (bytes 1 to 9 are "#!SILK_V3"); every other note is taken as AMR.
bool IsSilkVoiceNote(const QByteArray &head);
// SilkToWav or AmrToWav, chosen by IsSilkVoiceNote of the file's first bytes.
QString VoiceNoteToWav(const QString &file);
