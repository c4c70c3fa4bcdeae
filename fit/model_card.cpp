/*
 * Prints one SPICE model line with six significant digits per parameter; only the threshold takes
 * the channel's sign.
 */
#include "model_card.h"

#include <cstdio>

std::string spiceModelCard(const SquareLawParams& params, Channel channel) {
    char card[160];
    std::snprintf(card, sizeof card, ".model %s %s (LEVEL=1 VTO=%.6g KP=%.6g LAMBDA=%.6g)\n", modelName(channel),
                  modelType(channel), channelSign(channel) * params.threshold, params.k, params.lambda);
    return card;
}
