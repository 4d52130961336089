#include "Platform/Speech/WhisperModelMaker.h"

#include <QFile>
#include <ggml.h>
#include <random>
#include <string>
#include <vector>

namespace WhisperModelMaker {
namespace {
constexpr int nAudioCtx = 1500;
constexpr int nTextCtx = 448;
constexpr int nMels = 80;
constexpr int nFft = 201;
constexpr int ftypeF16 = 1;
constexpr int wordsPerWindow = 12;

class Writer {
public:
    Writer(QFile& file, unsigned seed, const Dimensions& d)
        : nState(d.width), nLayer(d.layers), m_file(file), m_random(seed), m_scale(d.weightScale)
    {
    }
    const int nState;
    const int nLayer;

    void i32(qint32 v) { raw(&v, sizeof v); }
    void u32(quint32 v) { raw(&v, sizeof v); }
    void bytes(const std::string& s) { raw(s.data(), s.size()); }
    void raw(const void* data, size_t size) { m_ok = m_ok && m_file.write(static_cast<const char*>(data), qint64(size)) == qint64(size); }
    bool ok() const { return m_ok; }

    void tensor(const std::string& name, const std::vector<int>& ne, const std::vector<float>& values, bool f16)
    {
        i32(qint32(ne.size()));
        i32(qint32(name.size()));
        i32(f16 ? 1 : 0);
        for (int n : ne)
            i32(n);
        bytes(name);
        if (f16) {
            std::vector<ggml_fp16_t> half(values.size());
            ggml_fp32_to_fp16_row(values.data(), half.data(), int64_t(values.size()));
            raw(half.data(), half.size() * sizeof(ggml_fp16_t));
        } else {
            raw(values.data(), values.size() * sizeof(float));
        }
    }

    enum class Fill { normal, ones, zeros };
    // One tensor record: dims (ggml order, innermost first), name, data.
    void tensor(const std::string& name, std::vector<int> ne, bool f16, Fill fill = Fill::normal)
    {
        size_t count = 1;
        for (int n : ne)
            count *= size_t(n);
        std::normal_distribution<float> normal(0.0f, m_scale);
        std::vector<float> values(count);
        for (float& v : values)
            v = fill == Fill::ones ? 1.0f : fill == Fill::zeros ? 0.0f : normal(m_random);
        tensor(name, ne, values, f16);
    }

    // Layer-norm weight and bias.
    void norm(const std::string& prefix, int n)
    {
        tensor(prefix + ".weight", {n}, false, Fill::ones);
        tensor(prefix + ".bias", {n}, false, Fill::zeros);
    }

    void attention(const std::string& prefix)
    {
        tensor(prefix + ".query.weight", {nState, nState}, true);
        tensor(prefix + ".query.bias", {nState}, false);
        tensor(prefix + ".key.weight", {nState, nState}, true);
        tensor(prefix + ".value.weight", {nState, nState}, true);
        tensor(prefix + ".value.bias", {nState}, false);
        tensor(prefix + ".out.weight", {nState, nState}, true);
        tensor(prefix + ".out.bias", {nState}, false);
    }

    void mlp(const std::string& prefix)
    {
        norm(prefix + ".mlp_ln", nState);
        tensor(prefix + ".mlp.0.weight", {nState, 4 * nState}, true);
        tensor(prefix + ".mlp.0.bias", {4 * nState}, false);
        tensor(prefix + ".mlp.2.weight", {4 * nState, nState}, true);
        tensor(prefix + ".mlp.2.bias", {nState}, false);
    }

    std::mt19937& random() { return m_random; }

private:
    QFile& m_file;
    std::mt19937 m_random;
    float m_scale;
    bool m_ok = true;
};
} // namespace

Dimensions testDimensions() { return {}; }

Dimensions smallestMultilingual()
{
    Dimensions d;
    d.vocabulary = 51865;
    d.textTokens = 50257;
    d.width = 384;
    d.heads = 6;
    d.layers = 4;
    // Keeps each block's contribution near the scale of the embeddings at this width.
    d.weightScale = 0.04f;
    return d;
}

bool write(const QString& path, const Dimensions& d, unsigned seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    Writer w(file, seed, d);
    const int nVocab = d.vocabulary;
    const int nTextTokens = d.textTokens;
    const int nState = d.width;
    const int nHead = d.heads;
    const int nLayer = d.layers;

    w.u32(0x67676d6c); // "ggml"
    for (int v : {nVocab, nAudioCtx, nState, nHead, nLayer, nTextCtx, nState, nHead, nLayer, nMels, ftypeF16})
        w.i32(v);

    // Mel filters: any non-negative bank will do.
    w.i32(nMels);
    w.i32(nFft);
    std::uniform_real_distribution<float> filter(0.0f, 0.05f);
    std::vector<float> filters(size_t(nMels) * nFft);
    for (float& f : filters)
        f = filter(w.random());
    w.raw(filters.data(), filters.size() * sizeof(float));

    // The text tokens; the loader adds the special and timestamp tokens after them.
    // The recogniser looks " " up by text, so it must be present.
    w.i32(nTextTokens);
    for (int i = 0; i < nTextTokens; ++i) {
        const std::string token = i == 220 ? std::string(" ")
                                  : i % 4 == 3 ? "s" + std::to_string(i)
                                               : " w" + std::to_string(i);
        w.u32(quint32(token.size()));
        w.bytes(token);
    }

    // Convolutions in F16, as every real model stores them (the CPU path needs it).
    w.tensor("encoder.positional_embedding", {nState, nAudioCtx}, false);
    w.tensor("encoder.conv1.weight", {3, nMels, nState}, true);
    w.tensor("encoder.conv1.bias", {1, nState}, false);
    w.tensor("encoder.conv2.weight", {3, nState, nState}, true);
    w.tensor("encoder.conv2.bias", {1, nState}, false);
    w.norm("encoder.ln_post", nState);
    for (int i = 0; i < nLayer; ++i) {
        const std::string block = "encoder.blocks." + std::to_string(i);
        w.mlp(block);
        w.norm(block + ".attn_ln", nState);
        w.attention(block + ".attn");
    }
    // Decoding is steered by position rather than learnt: wide random token embeddings
    // give peaked logits (text tokens win over timestamps), strong position vectors keep
    // the decoder from repeating one token (which would trigger every temperature
    // fallback), and from position wordsPerWindow on the position vector points at the
    // end-of-text token, so each 30 s window yields a handful of words and stops.
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> tokenEmbedding(size_t(nVocab) * nState);
    for (float& v : tokenEmbedding)
        v = unit(w.random());
    std::vector<float> positions(size_t(nTextCtx) * nState);
    const float* endOfText = &tokenEmbedding[size_t(nTextTokens) * nState];
    for (int p = 0; p < nTextCtx; ++p)
        for (int d = 0; d < nState; ++d)
            positions[size_t(p) * nState + size_t(d)] =
                p < wordsPerWindow ? 4.0f * unit(w.random()) : 4.0f * endOfText[d] + 0.5f * unit(w.random());
    w.tensor("decoder.positional_embedding", {nState, nTextCtx}, positions, false);
    w.tensor("decoder.token_embedding.weight", {nState, nVocab}, tokenEmbedding, true);
    w.norm("decoder.ln", nState);
    for (int i = 0; i < nLayer; ++i) {
        const std::string block = "decoder.blocks." + std::to_string(i);
        w.mlp(block);
        w.norm(block + ".attn_ln", nState);
        w.attention(block + ".attn");
        w.norm(block + ".cross_attn_ln", nState);
        w.attention(block + ".cross_attn");
    }
    return w.ok() && file.flush();
}
} // namespace WhisperModelMaker
