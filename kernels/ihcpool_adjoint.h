// Reverse mode of the transmitter model (ihcpool, ihcpool_param): the
// gradient of a loss with respect to a block's signal, the step's constants
// and the state at the block's start, from its gradient with respect to the
// block's output and to the state at the block's end.
//
// Arrays are laid out as the forward's: signals, outputs and their gradients
// `samples` x `channels`, column-major; states in ihcpool_state_layout.
//
// The one-sided derivatives at the model's kinks, each the derivative of the
// branch that the forward takes there:
// - the rectified drive max(s + A, 0): 0 where s + A <= 0, 1 above;
// - the replenishment (1 - q) ydt while q < 1, else 0: its derivative is 0
//   where q >= 1;
// - a NaN sample makes its channel's state NaN, and so the gradients that
//   reach through it.
// The sample rate is no variable: the time step enters only through the
// step's constants, whose gradients ihcpool_param_grad turns into the seven
// parameters'.
#ifndef EARSTAGE_KERNELS_IHCPOOL_ADJOINT_H
#define EARSTAGE_KERNELS_IHCPOOL_ADJOINT_H

#include <cstddef>

#include "kernels/form.h"
#include "kernels/ihcpool.h"
#include "kernels/pool.h"
#include "kernels/state.h"

namespace earstage {

// The step's constants whose gradients a channel gathers, rows of a
// 7 x channels array, in the order of the parameter vector (the rates as
// their products with the time step).
enum IhcpoolCoeffGrad {
  kIhcpoolGradOffset,
  kIhcpoolGradHalfSat,
  kIhcpoolGradGdt,
  kIhcpoolGradYdt,
  kIhcpoolGradLdt,
  kIhcpoolGradRdt,
  kIhcpoolGradXdt,
  kIhcpoolCoeffGrads
};

// The doubles of scratch that ihcpool_adjoint takes for a block of
// `samples` x `channels`: every channel's state at every 256th sample, from
// which the sweep runs the block forward again a stretch at a time.
std::ptrdiff_t ihcpool_adjoint_scratch(std::ptrdiff_t samples, int channels);

// The reverse of ihcpool_run(form, coeffs, start, signal, samples, channels,
// ., stride) over one block (kernels/adjoint.h). With the step's flows
// e = q kdt, lo = c ldt, u = c rdt, p = w xdt, rep = (1 - q) ydt, where
// kdt = (gdt / (v + B)) v and v = max(s + A, 0), it walks the block
// backwards from the gradients (gc, gq, gw) of the state after each step,
// gc taking the output's gradient first:
//   ge = gc - gq,  gp = gq - gw,  gu = gw - gc,  gkdt = ge q,
//   grad_signal += gkdt (gdt / (v + B)) (B / (v + B))     (0 where clamped),
//   gq := (gq + ge kdt) - gq ydt (while q < 1),
//   gc := (gc - gc ldt) + gu rdt,  gw := gw + gp xdt.
// `grad_state` (ihcpool_state_layout) holds the gradient at the block's end
// on entry and at its start on return; `grad_signal` (the signal's layout)
// is added into, and so is `grad_coeffs` (kIhcpoolCoeffGrads rows a channel,
// the step constants' gradients in the order of IhcpoolCoeffGrad; null: not
// wanted), whose sums go on from the values given, so that blocks in turn sum
// as one block would. `scratch` holds ihcpool_adjoint_scratch(samples,
// channels) doubles. The sweep runs in the form's lanes, the same arithmetic
// in every form. False when the work was stopped, the gradients then being
// unfinished.
bool ihcpool_adjoint(Form form, const IhcpoolCoeffs& coeffs,
                     const StateArrays& start, const double* signal,
                     std::ptrdiff_t samples, int channels,
                     std::ptrdiff_t stride, const double* grad_output,
                     const StateArrays& grad_state, double* grad_signal,
                     double* grad_coeffs, double* scratch,
                     const Work& work = Work());

// The gradient with respect to the seven parameters (in the order of
// IhcpoolParams), added into `grad_params`: from the step's constants'
// gradients summed over the channels in order (`grad_coeffs`,
// kIhcpoolCoeffGrads x channels) and, when `grad_rest` is not null, from the
// gradient with respect to the resting state that every channel started from
// (a state of ihcpool_state_layout over `channels` channels: the start of
// ihcpool_param). `grad_params` holds seven doubles.
void ihcpool_param_grad(const IhcpoolParams& params, double fs,
                        const double* grad_coeffs, const StateArrays* grad_rest,
                        int channels, double* grad_params);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_ADJOINT_H
