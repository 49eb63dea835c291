function varargout = stream_chain (module, blocks, signal, varargin)
  % [OUT1, ...] = stream_chain (MODULE, BLOCKS, SIGNAL, INPUTS...): the
  % stream module MODULE on its inputs INPUTS, input SIGNAL of them the
  % signal, run block by block from the start (BLOCKS: their lengths, one
  % after the other); its signal outputs, the blocks' one below the other
  % (tests/octave/stream_blocks.m).
  addpath (fullfile (fileparts (mfilename ('fullpath')), '..', '..', 'tests', 'octave'));
  c = {module, '', varargin(1:signal-1), varargin{signal}, varargin(signal+1:end), nargout, 1};
  varargout = stream_blocks (c, blocks(:)', []);
end
