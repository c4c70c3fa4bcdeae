/*
 * Prints the three square-law parameters to six significant digits as one SPICE line.
 */
#include "model_card.h"

#include <cstdio>

std::string spiceModelCard(const SquareLawParams& params) {
    char card[160];
    std::snprintf(card, sizeof card, ".model VELTRA_N NMOS (LEVEL=1 VTO=%.6g KP=%.6g LAMBDA=%.6g)\n", params.threshold,
                  params.k, params.lambda);
    return card;
}
