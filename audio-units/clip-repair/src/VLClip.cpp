#include "VLClip.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMask = VLClip::kRingSize - 1;
// Detection looks at most this far past the crossing for the fall back to the recovery level.
constexpr int kSearchFirst = -2558;
constexpr int kSearchLast = -1536;
// Windows must stay inside the history: the oldest ring sample is offset 1 - kRingSize, the
// newest offset 0.
constexpr int kOldest = 1 - VLClip::kRingSize;

struct Levels {
  float g;        // output gain
  double r;       // peak limit factor
  float G, F;     // positive and negative threshold levels
  float Rp, Rn;   // recovery levels
  float D;        // range G - F
  double V13, V43, V57, V87;
};

// The ring seen from the newest sample: x(0) newest, x(-1) the one before, ...
class View {
 public:
  View(VLClip& s) : s_(s), w_(s.writeIndex) {}
  float& operator()(int o) const { return s_.ring[std::size_t((w_ + o) & kMask)]; }
  double mean(int from, int count) const {
    double sum = 0;
    for (int k = 0; k < count; ++k) sum += (*this)(from + k);
    return sum / count;
  }

 private:
  VLClip& s_;
  int w_;
};

float roughness(const View& x, int start, int count, float range) {
  if (count < 3) return 0.0f;
  auto d = [&](int k) { return float(2.0 * x(start + k + 1) - x(start + k) - x(start + k + 2)); };
  if (count == 3) return std::fabs(d(0)) / range;
  double sum = 0;
  float previous = d(0);
  for (int k = 1; k <= count - 3; ++k) {
    const float current = d(k);
    sum += std::fabs(previous - current);
    previous = current;
  }
  return float(sum / (count - 3)) / range;
}

// The window-size trial of one side. `left` chooses the side; e is the run's right neighbour.
int windowSize(const View& x, const Levels& lv, int p, int e, int m0, int mEnd, int half, bool left) {
  // Largest size whose three windows stay inside the history.
  const int limit = left ? (-VLClip::kDelay + 1 - kOldest) / 3 : (1 - e) / 3;
  if (m0 >= mEnd) return std::min(m0, limit);
  for (int s = m0; s < mEnd; ++s) {
    if (s > limit) return limit;
    const int farStart = left ? -3 * s - 2559 : e + 2 * s;
    const double M = x.mean(farStart, s);
    if (p > 0) {
      if (s >= half && M <= lv.V57) return s;
      if (M > lv.V87) continue;
    } else {
      if (s >= half && M >= lv.V43) return s;
      if (M < lv.V13) continue;
    }
    const int roughStart = left ? -3 * s - 2559 : e;
    if (roughness(x, roughStart, 3 * s, lv.D) > 0.014f) continue;
    if (left) {
      const double slope = (x.mean(-s - 2559, s) - x.mean(-2 * s - 2559, s)) / s;
      if (p * slope >= 0) return s;
    } else {
      const double slope = (x.mean(e + s, s) - x.mean(e, s)) / s;
      if (p * slope <= 0) return s;
    }
  }
  return std::min(mEnd, limit);
}

struct Cubic {
  double P, Q, A, B;
  int x0, x1;
  double Z = 0, C2 = 0, C3 = 0;
  void solve() {
    const double span = x1 - x0;
    Z = span * A;
    C3 = 2 * P + span * (A + B) - 2 * Q;
    C2 = Q - C3 - Z - P;
  }
  double at(double t) const { return P + t * (Z + t * (C2 + t * C3)); }
};

// Clipping leaves a plateau at the level where it cut: integer audio at full scale, float audio
// wherever it was clipped (a master clipped at +3.5 dBFS is flat at 1.5). So a run whose top
// holds the same value for three samples in a row is clipped, at whatever level it sits; near
// the threshold level two such samples are enough, as a top clipped a little past full scale
// leaves. A clipped top decoded from a lossy file wavers about its level instead: it is taken
// for clipped when it stays within a narrow band about one level near full scale and does not
// rise and fall as one peak. Anything else is intact music, which a float file may hold above
// full scale: rebuilt and limited, such peaks came out cut flat, and a master with intact
// overs came out with "repaired" peaks it never had.
// The level to rebuild a clipped run at (a flat top above the threshold level is rebuilt from
// its own level, so that the rebuilt peak rises above where it was cut, not below it), or 0 for
// intact music.
float clippedTopLevel(const View& x, const Levels& lv, int p, float L, int e);
bool isClippedTop(const View& x, const Levels& lv, int p, float L, int e) {
  double top = -1.0, low = 1e300;
  int at = -2559;
  for (int o = -2559; o < e; ++o) {
    const double v = p * double(x(o));
    if (v > top) top = v, at = o;
    low = std::min(low, v);
  }
  // Samples equal to the top within a float's rounding: a plateau.
  const double tolerance = top * 4e-7;
  int longest = 0, length = 0;
  for (int o = -2559; o < e; ++o) {
    length = top - p * double(x(o)) <= tolerance ? length + 1 : 0;
    longest = std::max(longest, length);
  }
  const bool nearThreshold = top <= p * double(L) * lv.r;
  if (longest >= 3 || (longest >= 2 && nearThreshold)) return true;
  if (!nearThreshold) return false;
  // A lossy file's waver: at most a tenth of the level from its lowest to its highest sample,
  // about the level where it was clipped (full scale): on average no higher than just past it.
  if (top - low > 0.1 * p * double(L)) return false;
  double sum = 0;
  for (int o = -2559; o < e; ++o) sum += p * double(x(o));
  if (sum / (e + 2559) > 1.015 * p * double(L)) return false;
  for (int o = -2559; o < at; ++o)
    if (!(p * x(o + 1) > p * x(o))) return true;
  for (int o = at; o + 1 < e; ++o)
    if (!(p * x(o + 1) < p * x(o))) return true;
  return false;
}

float clippedTopLevel(const View& x, const Levels& lv, int p, float L, int e) {
  if (!isClippedTop(x, lv, p, L, e)) return 0.0f;
  float top = L;
  for (int o = -2559; o < e; ++o)
    if (p * x(o) > p * top) top = x(o);
  // Tops a rebuilt peak of the threshold level reaches anyway keep that level.
  return p * double(top) > p * double(L) * lv.r ? top : L;
}

void repair(VLClip& s, const View& x, const Levels& lv, int p, float L, int e, std::int64_t frame) {
  // 1. The time of the run: the midpoint between its unclipped neighbours, in input time.
  const int k = (e - 2560) / 2;
  s.peakTimes.push_back(double(frame + k) / s.sampleRate);
  // 2. Detection resumes when the outgoing sample reaches the right neighbour.
  s.holdOff = e + 2560;

  const int n = e + 2559;
  const int m0 = e < -2549 ? 1 : n / 10;
  const int mEnd = (3 * n) / 4;
  const int half = n / 2;
  const int sL = std::max(1, windowSize(x, lv, p, e, m0, mEnd, half, true));
  const int sR = std::max(1, windowSize(x, lv, p, e, m0, mEnd, half, false));

  // 5. End slopes per sample.
  const float s1 = float((x.mean(-2 * sL - 2559, sL) - x.mean(-3 * sL - 2559, sL)) / sL);
  const float s2 = float((x.mean(-sL - 2559, sL) - x.mean(-2 * sL - 2559, sL)) / sL);
  const float r1 = float((x.mean(e + 2 * sR, sR) - x.mean(e + sR, sR)) / sR);
  const float r2 = float((x.mean(e + sR, sR) - x.mean(e, sR)) / sR);
  float A = p * s1 < p * s2 ? s2 : float(s2 + double(s2 - s1) * (sL - 0.5) / sL);
  float B = p * r2 < p * r1 ? r2 : float(r2 + double(r2 - r1) * (sR - 0.5) / sR);
  const bool aRises = p * A > 0, bFalls = p * B < 0;
  if (aRises && !bFalls) {
    B = -0.4f * A;
  } else if (!aRises && bFalls) {
    A = -0.4f * B;
  } else if (!aRises && !bFalls) {
    A = B = 0;
  }
  if (p > 0) {
    A = std::max(A, -0.2f * B);
    if (!(0.2f * A <= -B)) B = -0.2f * A;
  } else {
    if (-A < 0.2f * B) A = -0.2f * B;
    if (-0.2f * A > B) B = -0.2f * A;
  }
  if (!(p * A > 0)) A = 0;
  if (!(p * B < 0)) B = 0;

  // 6. The cubic from the left neighbour to the right one, moved inward where it would dip
  // below the level just inside the run.
  Cubic c{x(-2560), x(e), A, B, -2560, e};
  c.solve();
  if (p * c.at(1.0 / (c.x1 - c.x0)) < p * L) {
    c.P = L + A / 2.0;
    c.x0 = -2559;
    c.solve();
  }
  if (p * c.at(double(e - 1 - c.x0) / (e - c.x0)) < p * L) {
    c.Q = L - B / 2.0;
    c.x1 = e - 1;
    c.solve();
  }
  float hi = 0, lo = 0;
  const double span = c.x1 - c.x0;
  for (int o = -2559; o <= e - 1; ++o) {
    const float v = float(c.at((o - c.x0) / span));
    x(o) = v;
    hi = std::max(hi, v);
    lo = std::min(lo, v);
  }

  // 7. Limit the rebuilt peak to L * r on its own side.
  const double lim = L * lv.r;
  const double extreme = p > 0 ? hi : lo;
  const double E = p * (extreme - L);
  if (p * (extreme - lim) <= 0 || E <= 0) return;
  const double h = p * (lim - L);
  const bool soft = (E - h) * 2 * E <= E * E;
  for (int o = -2559; o <= e - 1; ++o) {
    const double v = p * (x(o) - L);
    const double shaped = soft ? v * (1 + v * (h - E) / (E * E)) : (v > 2 * h ? h : v * (1 - v / (4 * h)));
    x(o) = float(L + p * shaped);
  }
}

}  // namespace

std::unique_ptr<VLClip> VLClipInit(double sampleRate, double headroomDb, double thresholdPercent) {
  auto s = std::make_unique<VLClip>();
  s->negHeadroomDb = -headroomDb;
  s->sampleRate = sampleRate;
  s->thresholdPercent = thresholdPercent;
  return s;
}

float VLClipRoughness(const VLClip& state, int start, int count, float range) {
  return roughness(View(const_cast<VLClip&>(state)), start, count, range);
}

void VLClipProcess(VLClip& s, const float* input, float* output, int frameCount) {
  if (frameCount < 1) return;
  Levels lv{};
  lv.g = float(std::pow(10.0, s.negHeadroomDb / 20.0));
  lv.r = std::pow(10.0, -s.negHeadroomDb / 20.0);

  if (lv.g >= 1.0f) {  // no headroom: a plain delay
    for (int i = 0; i < frameCount; ++i) {
      s.writeIndex = (s.writeIndex + 1) & kMask;
      s.ring[std::size_t(s.writeIndex)] = input[i];
      output[i] = s.ring[std::size_t((s.writeIndex - VLClip::kDelay) & kMask)];
    }
    s.framesDone += frameCount;
    return;
  }

  const float t = float(s.thresholdPercent / 100.0);
  const float q = float(s.recoverPercent / 100.0);
  const float a = float((1.0 - double(t)) * (65535.0 / 65536.0));
  const float b = float((1.0 - double(std::min(t, q))) * (65535.0 / 65536.0));
  constexpr float kTop = float(32766.0 / 32768.0);
  constexpr float kBottom = float(32767.0 / 32768.0);
  lv.G = kTop - a;
  lv.F = a - kBottom;
  lv.Rp = kTop - b;
  lv.Rn = b - kBottom;
  lv.D = lv.G - lv.F;
  lv.V13 = double(lv.F) + double(0.13f) * double(lv.D);
  lv.V43 = double(lv.F) + double(0.43f) * double(lv.D);
  lv.V57 = double(lv.F) + double(0.57f) * double(lv.D);
  lv.V87 = double(lv.F) + double(0.87f) * double(lv.D);

  for (int i = 0; i < frameCount; ++i) {
    s.writeIndex = (s.writeIndex + 1) & kMask;
    s.ring[std::size_t(s.writeIndex)] = input[i];
    const View x(s);
    const float out = x(-2560);

    if (s.holdOff <= 0) {
      const float prev = x(-2560), next = x(-2559);
      int p = 0;
      // Levels of this run: the threshold levels, or a flat top's own level above them.
      float L = 0, recover = 0;
      if (s.plateau != 0.0f) {
        // A flat top above the threshold level, found at its flank: its run starts where the
        // flank reaches the top, and is rebuilt there as a run at full scale is.
        const float T = s.plateau;
        const int side = T > 0 ? 1 : -1;
        if (side * prev < side * T && side * next >= side * T) {
          p = side;
          L = T;
          recover = side > 0 ? T * (lv.Rp / lv.G) : T * (lv.Rn / lv.F);
          s.plateau = 0.0f;
        } else if (--s.plateauWait <= 0) {
          s.plateau = 0.0f;
        }
      } else if (prev < lv.G && next >= lv.G) {
        p = 1;
      } else if (prev > lv.F && next <= lv.F) {
        p = -1;
      }
      if (p != 0 && L == 0.0f) {
        L = p > 0 ? lv.G : lv.F;
        recover = p > 0 ? lv.Rp : lv.Rn;
      }
      if (p != 0) {
        int o = kSearchFirst;
        for (; o <= kSearchLast; ++o)
          if (p > 0 ? x(o) < recover : x(o) > recover) break;
        if (o <= kSearchLast && o > kSearchFirst + 1) {
          int e = o;
          while (e > -2556 && (p > 0 ? x(e - 1) < L : x(e - 1) > L)) --e;
          if (e <= -2556) e = -2556;
          const float level = clippedTopLevel(x, lv, p, L, e);
          if (level == L) {
            repair(s, x, lv, p, L, e, s.framesDone + i);
          } else if (level != 0.0f) {
            // Flat at a level of its own: looked at again where the flank reaches it.
            s.plateau = level;
            s.plateauWait = e + 2560;
          } else {
            s.holdOff = e + 2560;  // an intact peak: passed on whole, and nothing inside it is taken for a run
          }
        }
      }
    }
    if (s.holdOff > 0) --s.holdOff;
    output[i] = out * lv.g;
  }
  s.framesDone += frameCount;
}
