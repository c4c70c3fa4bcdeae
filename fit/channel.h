#pragma once

// Which kind of MOSFET a fit describes. Every fit works on an n-channel device: a p-channel one
// is fitted as its mirror, in magnitudes (rail - U for each voltage, -I for the current), where
// its equations are an n-channel device's, and only what is reported carries SPICE's signs: a
// PMOS has a negative VTO, KP, LAMBDA and the other parameters positive, and at work a negative
// U_GS, U_DS and I_D.
enum class Channel { N, P };

// +1 for n-channel, -1 for p-channel: the sign of VTO and of a working device's U_GS, U_DS and I_D.
inline double channelSign(Channel channel) {
    return channel == Channel::P ? -1.0 : 1.0;
}

// The model's name on its card: "VELTRA_N" or "VELTRA_P".
inline const char* modelName(Channel channel) {
    return channel == Channel::P ? "VELTRA_P" : "VELTRA_N";
}

// The card's device type: "NMOS" or "PMOS".
inline const char* modelType(Channel channel) {
    return channel == Channel::P ? "PMOS" : "NMOS";
}
