// The two outside addresses the About screen opens.
import relayEndpoints from '../../../relay-endpoints.json';

export const REPOSITORY_URL = 'https://github.com/zorvdev0/tessarin';

/** The relay's own site: the host its API lives on. */
export const RELAY_URL = new URL(relayEndpoints.apiBase).origin;

export const REPOSITORY_LABEL = REPOSITORY_URL.replace(/^https:\/\//, '');
export const RELAY_HOST = new URL(RELAY_URL).host;
