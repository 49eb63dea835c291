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

// The doubles of scratch that ihcpool_adjoint takes for a block: the state
// before every sample of every channel.
std::ptrdiff_t ihcpool_adjoint_scratch(std::ptrdiff_t samples, int channels);

// One block backwards. `state` is the state at the block's start (read
// only); the block's forward is run again from it, into `scratch`
// (ihcpool_adjoint_scratch doubles). `output_grad` is the loss's gradient
// with respect to the block's output; `state_grad` holds, on entry, its
// gradient with respect to the state at the block's end (zero for the last
// block) and, on return, with respect to the state at its start. The
// gradients with respect to the block's signal are added into `signal_grad`,
// and each channel's with respect to the step's constants into its column of
// `coeffs_grad` (kIhcpoolCoeffGrads x channels; null: not wanted). Channels in
// groups on the threads that `work` gives, as ihcpool_run_split; the bits do
// not depend on the threads or the form. False when the work was stopped.
bool ihcpool_adjoint(Form form, const IhcpoolCoeffs& coeffs, const StateArrays& state,
                     const double* signal, std::ptrdiff_t samples, int channels,
                     const double* output_grad, const StateArrays& state_grad,
                     double* signal_grad, double* coeffs_grad, double* scratch,
                     const Work& work);

// The gradient with respect to the seven parameters (in the order of
// IhcpoolParams), added into `params_grad`: from the step's constants'
// gradients summed over the channels in order (`coeffs_grad`,
// kIhcpoolCoeffGrads x channels) and, when `rest_grad` is not null, from the
// gradient with respect to the resting state that every channel started from
// (a state of ihcpool_state_layout over `channels` channels: the start of
// ihcpool_param).
void ihcpool_param_grad(const IhcpoolParams& params, double fs, const double* coeffs_grad,
                        const StateArrays* rest_grad, int channels, double* params_grad);

}  // namespace earstage

#endif  // EARSTAGE_KERNELS_IHCPOOL_ADJOINT_H
