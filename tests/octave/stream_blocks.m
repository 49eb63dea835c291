function [outs, st] = stream_blocks (c, blocks, st)
  % [OUTS, ST] = stream_blocks (C, BLOCKS, ST): runs the blocks of BLOCKS
  % (their lengths, one after the other) through a stream module, the first
  % from state ST ([] for the start), as test_stream describes the case C
  % ({module, one-shot module, inputs before the signal, the signal, inputs
  % after it, signal outputs, first row}); the signal's rows from C{7} on.
  % Returns the blocks' outputs one below the other and the last state.
  [module, ~, head, x, tail, nout, at] = c{:};
  outs = repmat ({[]}, 1, nout);
  for b = blocks
    got = cell (1, nout + 1);
    [got{:}] = feval (module, head{:}, x(at:at+b-1, :), tail{:}, st);
    for k = 1:nout
      outs{k} = [outs{k}; got{k}];
    end
    st = got{end};
    at += b;
  end
end
