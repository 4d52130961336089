#pragma once

#include <QString>

// Writes a whisper model in the real ggml file format (header, mel filters,
// vocabulary, every tensor the loader expects) with seeded random weights and a
// tiny width, so the whole recognition path runs in a second or two. What it
// "hears" is meaningless; its vocabulary holds " " and words of the form " wN"
// (a word start) and "sN" (a piece that joins the word before it).
namespace TinyWhisperModel {
// Returns false when the file cannot be written.
bool write(const QString& path, unsigned seed = 1);
} // namespace TinyWhisperModel
