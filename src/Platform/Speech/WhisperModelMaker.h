#pragma once

#include <QString>

// Writes a whisper model in the real ggml file format (header, mel filters,
// vocabulary, every tensor the loader expects) with seeded random weights, for tests
// and benchmarks on machines without a downloaded model. What it "hears" is
// meaningless; its vocabulary holds " " and words of the form " wN" (a word start) and
// "sN" (a piece that joins the word before it), and each 30 s window yields a handful
// of words before the end-of-text token.
namespace WhisperModelMaker {
struct Dimensions {
    int vocabulary = 51864; // English-only layout
    int textTokens = 50256; // ids below the end-of-text token
    int width = 64;
    int heads = 2;
    int layers = 1;
    float weightScale = 0.1f;
};
// A very small English-only model: the whole recognition path runs in a second or two.
Dimensions testDimensions();
// The layout of the smallest multilingual Whisper model (51,865 tokens, width 384,
// 6 heads, 4 encoder and 4 decoder layers), so timings match the real model's.
Dimensions smallestMultilingual();

// Returns false when the file cannot be written.
bool write(const QString& path, const Dimensions& dimensions, unsigned seed = 1);
} // namespace WhisperModelMaker
